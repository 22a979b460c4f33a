# The grid layer: filter texts and display formats without a database; the
# grid over a real Firebird data set (offscreen).
find_package(Qt6 REQUIRED COMPONENTS Test)

qz_add_test(test_grid_filter SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_grid_filter.cpp LIBS qz_grid)
qz_add_test(test_grid SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_grid.cpp LIBS qz_grid Qt6::Test)
