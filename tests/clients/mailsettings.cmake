# The mail and SMS settings window and the SMTP reply-code picker, from the
# main window's menu, on a database made from the template; the SMTP checks
# go to the SMTP test peer on loopback.
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_mailsettings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mailsettings.cpp ${CMAKE_CURRENT_LIST_DIR}/clients_fixture.cpp
  LIBS qz_clients qz_smtppeer Qt6::Test)
target_compile_definitions(test_mailsettings PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_mailsettings newbase_template blobsaveload)
