# The SMTP client, the message format and its encoders; the sends go to the
# SMTP test peer on loopback.
qz_add_test(test_mail_mime SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mime.cpp LIBS qz_mail)
qz_add_test(test_mail_smtp SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_smtp.cpp LIBS qz_mail qz_smtppeer)

# The campaign engine against the SMTP peer and real Firebird (both modes).
qz_add_test(test_mail_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_engine.cpp ${PROJECT_SOURCE_DIR}/tests/core/schema_support.cpp
  LIBS qz_mail qz_smtppeer qz_core)
target_include_directories(test_mail_engine PRIVATE ${PROJECT_SOURCE_DIR}/tests/core)
target_compile_definitions(test_mail_engine PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_mail_engine newbase_template blobsaveload)

find_package(Qt6 REQUIRED COMPONENTS Test)
# The main window's view of a campaign: progress, status window, campaign end.
qz_add_test(test_mail_status
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_status.cpp ${PROJECT_SOURCE_DIR}/tests/core/schema_support.cpp
  LIBS qz_mail qz_core Qt6::Test)
target_include_directories(test_mail_status PRIVATE ${PROJECT_SOURCE_DIR}/tests/core)
target_compile_definitions(test_mail_status PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_mail_status newbase_template)
