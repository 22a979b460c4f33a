# Client attachments, the failed-e-mail filter and the database commands of
# the main window.
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_maintenance_clients
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_maintenance_clients.cpp ${CMAKE_CURRENT_LIST_DIR}/clients_fixture.cpp
  LIBS qz_clients Qt6::Test)
target_compile_definitions(test_maintenance_clients PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_maintenance_clients newbase_template blobsaveload)

# The main window over a connection that the server drops.
qz_add_test(test_connection
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_connection.cpp ${CMAKE_CURRENT_LIST_DIR}/clients_fixture.cpp
  LIBS qz_clients)
target_compile_definitions(test_connection PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_connection newbase_template blobsaveload)

# The program as a process: damaged start-up input and termination signals.
qz_add_test(test_startup_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_startup_process.cpp LIBS qz_layers)
target_compile_definitions(test_startup_process PRIVATE QZ_PROGRAM="$<TARGET_FILE:qz>"
  QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_startup_process qz newbase_template)

# Switching the open database: the login and rights of the database entered.
qz_add_test(test_dbswitch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dbswitch.cpp ${CMAKE_CURRENT_LIST_DIR}/clients_fixture.cpp
  LIBS qz_clients Qt6::Test)
target_compile_definitions(test_dbswitch PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_dbswitch newbase_template blobsaveload)

# The program ended by a termination signal with one of its windows open
# over unsaved work.
add_executable(window_signal_child ${CMAKE_CURRENT_LIST_DIR}/window_signal_child.cpp)
target_link_libraries(window_signal_child PRIVATE qz_clients qz_documents qz_core qz_layers Qt6::Widgets)
qz_sanitize(window_signal_child)
qz_add_test(test_window_signal SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_window_signal.cpp LIBS qz_layers)
target_compile_definitions(test_window_signal PRIVATE WINDOW_SIGNAL_CHILD="$<TARGET_FILE:window_signal_child>"
  QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_window_signal window_signal_child newbase_template)

# Database files the program cannot serve: no database, a path the engine or
# the server's file functions cannot take, a folder those may not use.
qz_add_test(test_databasefiles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_databasefiles.cpp ${CMAKE_CURRENT_LIST_DIR}/clients_fixture.cpp
  LIBS qz_clients Qt6::Test)
target_compile_definitions(test_databasefiles PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_databasefiles newbase_template blobsaveload)
