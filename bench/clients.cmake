# The client list of 100,000 clients with its joins, and the note filter,
# through the data layer and the grid against a bare libfbclient fetch.
add_executable(bench_clients ${CMAKE_CURRENT_LIST_DIR}/bench_clients.cpp)
target_link_libraries(bench_clients PRIVATE qz_clients)
target_compile_definitions(bench_clients PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
qz_sanitize(bench_clients)
