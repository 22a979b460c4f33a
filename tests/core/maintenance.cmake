# Database maintenance, backup, restore and new database, and the
# conditions of the failed-e-mail filter.
qz_add_test(test_maintenance_core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_maintenance.cpp ${CMAKE_CURRENT_LIST_DIR}/test_backup.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_restorenames.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_restoremessages.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_damagedbackups.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_backupnames.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_newdatabase.cpp
          ${CMAKE_CURRENT_LIST_DIR}/schema_support.cpp
  LIBS qz_core Qt6::Test)
target_include_directories(test_maintenance_core PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(test_maintenance_core PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_maintenance_core newbase_template blobsaveload)
# Started from a terminal: the program run on a pseudo-terminal of the
# test's own (terminal_child starts as qz starts) while the embedded engine
# meets a cut backup or a full disk.
add_executable(terminal_child ${CMAKE_CURRENT_LIST_DIR}/terminal_child.cpp ${CMAKE_CURRENT_LIST_DIR}/schema_support.cpp)
target_include_directories(terminal_child PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(terminal_child PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
target_link_libraries(terminal_child PRIVATE qz_core qz_testsupport Qt6::Widgets)
qz_sanitize(terminal_child)
qz_add_test(test_terminal SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_terminal.cpp ${CMAKE_CURRENT_LIST_DIR}/schema_support.cpp
            LIBS qz_core util)
target_include_directories(test_terminal PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(test_terminal PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh"
  TERMINAL_CHILD="$<TARGET_FILE:terminal_child>")
add_dependencies(test_terminal terminal_child newbase_template)
