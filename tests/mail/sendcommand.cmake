# The recipient list, the send command, the preparation window and the
# preview of the campaign window, on real Firebird and the SMTP test peer.
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_mail_sendcommand
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sendcommand.cpp ${PROJECT_SOURCE_DIR}/tests/core/schema_support.cpp
  LIBS qz_mail qz_smtppeer qz_core Qt6::Test)
target_include_directories(test_mail_sendcommand PRIVATE ${PROJECT_SOURCE_DIR}/tests/core)
target_compile_definitions(test_mail_sendcommand PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_mail_sendcommand newbase_template blobsaveload)
