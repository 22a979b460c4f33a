# The campaign window: opened from the main window's tool button on a
# database made from the template, driven by keys and clicks.
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_mail_sendform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sendmailform.cpp ${PROJECT_SOURCE_DIR}/tests/clients/clients_fixture.cpp
  LIBS qz_clients Qt6::Test)
target_include_directories(test_mail_sendform PRIVATE ${PROJECT_SOURCE_DIR}/tests/clients)
target_compile_definitions(test_mail_sendform PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_mail_sendform newbase_template)
