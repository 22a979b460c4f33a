# The program's backup against "gbak -b" of the same database with 100,000
# clients, in one run.  A bench program run by hand (not by ctest); see the
# head of bench_backup.cpp.
add_executable(bench_backup ${CMAKE_CURRENT_LIST_DIR}/bench_backup.cpp)
target_link_libraries(bench_backup PRIVATE qz_core)
target_compile_definitions(bench_backup PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
qz_sanitize(bench_backup)
if(TARGET newbase_template)
  add_dependencies(bench_backup newbase_template)
endif()
