# Start-up to the shown main window on a database of 100,000 clients, with
# notes and without, against the engine's own time for the list's select.
add_executable(bench_startup ${CMAKE_CURRENT_LIST_DIR}/bench_startup.cpp)
target_link_libraries(bench_startup PRIVATE qz_clients)
target_compile_definitions(bench_startup PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
if(TARGET newbase_template)
  add_dependencies(bench_startup newbase_template)
endif()
qz_sanitize(bench_startup)
