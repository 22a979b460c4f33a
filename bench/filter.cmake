# The universal filter over 100,000 fetched clients against the fetch itself,
# in one run.  A bench program run by hand (not by ctest); see the head of
# bench_filter.cpp.
add_executable(bench_filter ${CMAKE_CURRENT_LIST_DIR}/bench_filter.cpp)
target_link_libraries(bench_filter PRIVATE qz_clients)
target_compile_definitions(bench_filter PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
if(TARGET newbase_template)
  add_dependencies(bench_filter newbase_template)
endif()
