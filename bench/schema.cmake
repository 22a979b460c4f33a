# Opening an up-to-date database: the version check of the after-connect
# handler against a bare connect, in one run.  A bench program run by hand
# (not by ctest); see the head of bench_schema_open.cpp.
add_executable(bench_schema_open ${CMAKE_CURRENT_LIST_DIR}/bench_schema_open.cpp)
target_link_libraries(bench_schema_open PRIVATE qz_core)
target_compile_definitions(bench_schema_open PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
qz_sanitize(bench_schema_open)
if(TARGET newbase_template)
  add_dependencies(bench_schema_open newbase_template)
endif()
