# The program ended by a signal, or killed, in the middle of an e-mail
# campaign: a program run of its own (start-up, message loop, shut-down)
# that starts a campaign to the SMTP test peer once its main window is up.
add_executable(mail_signal_child ${CMAKE_CURRENT_LIST_DIR}/mail_signal_child.cpp)
target_link_libraries(mail_signal_child PRIVATE qz_clients qz_mail qz_core qz_layers Qt6::Widgets)
qz_sanitize(mail_signal_child)
qz_add_test(test_mail_signal
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mail_signal.cpp ${PROJECT_SOURCE_DIR}/tests/core/schema_support.cpp
  LIBS qz_mail qz_smtppeer qz_core qz_layers)
target_include_directories(test_mail_signal PRIVATE ${PROJECT_SOURCE_DIR}/tests/core)
target_compile_definitions(test_mail_signal PRIVATE MAIL_SIGNAL_CHILD="$<TARGET_FILE:mail_signal_child>"
  QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_mail_signal mail_signal_child newbase_template)
