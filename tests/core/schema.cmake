# Schema scripts, template database, upgrade steps, settings table and the
# server-side file transfer.

# The schema scripts are built into qz_core; until the top level adds the
# sql folder itself, add it here (after core, which it links into).
if(NOT TARGET qz_schema_sql)
  add_subdirectory(${PROJECT_SOURCE_DIR}/sql ${CMAKE_BINARY_DIR}/sql)
endif()

qz_add_test(test_schema
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_schema.cpp ${CMAKE_CURRENT_LIST_DIR}/schema_support.cpp
  LIBS qz_core)
target_include_directories(test_schema PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(test_schema PRIVATE
  QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh"
  QZ_SCHEMA_EXPECTED="${CMAKE_CURRENT_LIST_DIR}/schema_v18.txt")
add_dependencies(test_schema newbase_template)

qz_add_test(test_fibinifile
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_fibinifile.cpp ${CMAKE_CURRENT_LIST_DIR}/schema_support.cpp
  LIBS qz_core)
target_include_directories(test_fibinifile PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(test_fibinifile PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_fibinifile newbase_template)

qz_add_test(test_serverfiles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_serverfiles.cpp ${CMAKE_CURRENT_LIST_DIR}/schema_support.cpp
  LIBS qz_core)
target_include_directories(test_serverfiles PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(test_serverfiles PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_serverfiles newbase_template blobsaveload)

# The server file module on its own, loaded from a scratch folder.
qz_add_test(test_blobsaveload_module SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_blobsaveload_module.cpp LIBS qz_layers ${CMAKE_DL_LIBS})
target_compile_definitions(test_blobsaveload_module PRIVATE BLOBSAVELOAD_MODULE="$<TARGET_FILE:blobsaveload>")
add_dependencies(test_blobsaveload_module blobsaveload)

# The program stopped by a signal during its first start's upgrade.
qz_add_test(test_schema_signal
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_schema_signal.cpp ${CMAKE_CURRENT_LIST_DIR}/schema_support.cpp
  LIBS qz_core)
target_include_directories(test_schema_signal PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(test_schema_signal PRIVATE
  QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh" QZ_PROGRAM="$<TARGET_FILE:qz>"
  QZ_SCHEMA_EXPECTED="${CMAKE_CURRENT_LIST_DIR}/schema_v18.txt")
add_dependencies(test_schema_signal newbase_template qz)
