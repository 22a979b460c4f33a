# Start-up to the shown main window on a database of 100,000 clients with
# notes, against opening the client list alone.
add_executable(bench_startup ${CMAKE_CURRENT_LIST_DIR}/bench_startup.cpp)
target_link_libraries(bench_startup PRIVATE qz_clients)
target_compile_definitions(bench_startup PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
qz_sanitize(bench_startup)
