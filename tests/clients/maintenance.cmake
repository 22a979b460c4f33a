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
target_compile_definitions(test_startup_process PRIVATE QZ_PROGRAM="$<TARGET_FILE:qz>")
add_dependencies(test_startup_process qz)

# Switching the open database: the login and rights of the database entered.
qz_add_test(test_dbswitch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dbswitch.cpp ${CMAKE_CURRENT_LIST_DIR}/clients_fixture.cpp
  LIBS qz_clients Qt6::Test)
target_compile_definitions(test_dbswitch PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_dbswitch newbase_template blobsaveload)
