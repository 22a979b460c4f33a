# The client import of 20,000 and 10,000 rows into 10,000 clients against a
# raw prepared insert of the same client rows.
add_executable(bench_import ${CMAKE_CURRENT_LIST_DIR}/bench_import.cpp)
target_link_libraries(bench_import PRIVATE qz_documents)
target_compile_definitions(bench_import PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(bench_import newbase_template)
qz_sanitize(bench_import)
