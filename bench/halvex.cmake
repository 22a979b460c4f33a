# Halvex against ib_udf: a bench program run by hand on the test rig (not
# by ctest).  See the head of halvex_bench.cpp.
add_executable(halvex_bench ${CMAKE_CURRENT_LIST_DIR}/halvex_bench.cpp)
target_link_libraries(halvex_bench PRIVATE qz_layers Qt6::Core)
target_compile_definitions(halvex_bench PRIVATE
  HALVEX_SQL="$<TARGET_PROPERTY:Halvex,HALVEX_DECLARATIONS>")
qz_sanitize(halvex_bench)
add_dependencies(halvex_bench Halvex)
