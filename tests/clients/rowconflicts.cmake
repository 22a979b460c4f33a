# Two workstations saving the client card and the settings row.
qz_add_test(test_rowconflicts
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_rowconflicts.cpp ${PROJECT_SOURCE_DIR}/tests/core/schema_support.cpp
  LIBS qz_clients)
target_include_directories(test_rowconflicts PRIVATE ${PROJECT_SOURCE_DIR}/tests/core)
target_compile_definitions(test_rowconflicts PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_rowconflicts newbase_template)
