# SMS engine: the C-string list and text forms, the gateway client against
# the loopback gateway peer, and works with their sending and storage against
# real Firebird.
find_package(CURL REQUIRED)

qz_add_test(test_sms_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sms_text.cpp LIBS qz_sms)

add_library(qz_sms_testpeer STATIC ${CMAKE_CURRENT_LIST_DIR}/sms_peer.cpp ${CMAKE_CURRENT_LIST_DIR}/sms_peer.h)
target_include_directories(qz_sms_testpeer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qz_sms_testpeer PUBLIC qz_sms Qt6::Core CURL::libcurl)
qz_sanitize(qz_sms_testpeer)

qz_add_test(test_sms_gateway SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sms_gateway.cpp LIBS qz_sms qz_sms_testpeer)

qz_add_test(test_sms_work
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sms_work.cpp ${PROJECT_SOURCE_DIR}/tests/core/schema_support.cpp
  LIBS qz_sms qz_sms_testpeer)
target_include_directories(test_sms_work PRIVATE ${PROJECT_SOURCE_DIR}/tests/core)
target_compile_definitions(test_sms_work PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_sms_work newbase_template)

qz_add_test(test_sms_send
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sms_send.cpp ${PROJECT_SOURCE_DIR}/tests/core/schema_support.cpp
  LIBS qz_sms qz_sms_testpeer)
target_include_directories(test_sms_send PRIVATE ${PROJECT_SOURCE_DIR}/tests/core)
target_compile_definitions(test_sms_send PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_sms_send newbase_template)

# The SMS windows from the main window's buttons: composer, send and cost
# windows, history; real Firebird and the gateway peer.
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_sms_windows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sms_windows.cpp ${CMAKE_CURRENT_LIST_DIR}/test_sms_history_windows.cpp
    ${PROJECT_SOURCE_DIR}/tests/clients/clients_fixture.cpp
  LIBS qz_clients qz_sms_testpeer Qt6::Test)
target_include_directories(test_sms_windows PRIVATE ${PROJECT_SOURCE_DIR}/tests/clients)
target_compile_definitions(test_sms_windows PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_sms_windows newbase_template)

# The program ended by a signal while its send window waits for the gateway:
# a program run of its own (start-up, message loop, shut-down) that starts a
# campaign once its main window is up.
add_executable(sms_signal_child ${CMAKE_CURRENT_LIST_DIR}/sms_signal_child.cpp)
target_link_libraries(sms_signal_child PRIVATE qz_clients qz_sms qz_core qz_layers Qt6::Widgets)
qz_sanitize(sms_signal_child)
qz_add_test(test_sms_signal SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sms_signal.cpp LIBS qz_layers qz_sms_testpeer)
target_compile_definitions(test_sms_signal PRIVATE SMS_SIGNAL_CHILD="$<TARGET_FILE:sms_signal_child>"
  QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_sms_signal sms_signal_child newbase_template)
