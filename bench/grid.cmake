# Opening 100,000 rows of 20 columns through the data set and the grid
# (model reset and first paint) against a bare libfbclient fetch loop.
add_executable(bench_grid ${CMAKE_CURRENT_LIST_DIR}/bench_grid.cpp)
target_link_libraries(bench_grid PRIVATE qz_grid)
qz_sanitize(bench_grid)
