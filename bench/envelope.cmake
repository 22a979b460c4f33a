# Envelopes: the preview rebuilt after one control change of the envelope
# window, and 100 against 1,000 envelopes written to PDF.
add_executable(bench_envelope ${CMAKE_CURRENT_LIST_DIR}/bench_envelope.cpp)
target_link_libraries(bench_envelope PRIVATE qz_documents)
target_compile_definitions(bench_envelope PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(bench_envelope newbase_template)
qz_sanitize(bench_envelope)
