# Database maintenance, backup, restore and new database, and the
# conditions of the failed-e-mail filter.
qz_add_test(test_maintenance_core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_maintenance.cpp ${CMAKE_CURRENT_LIST_DIR}/test_backup.cpp
          ${CMAKE_CURRENT_LIST_DIR}/schema_support.cpp
  LIBS qz_core)
target_include_directories(test_maintenance_core PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(test_maintenance_core PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_maintenance_core newbase_template blobsaveload)
