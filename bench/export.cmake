# The field-chooser export of 100,000 clients x 10 fields to a spreadsheet
# against a bare libfbclient fetch of the same rows, and its peak memory.
add_executable(bench_export ${CMAKE_CURRENT_LIST_DIR}/bench_export.cpp)
target_link_libraries(bench_export PRIVATE qz_documents)
target_compile_definitions(bench_export PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
qz_sanitize(bench_export)
