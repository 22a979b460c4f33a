# Letters from a two-page template with the 17 merge words: 1,000 letters
# against 100 (the document built and written).
add_executable(bench_letters ${CMAKE_CURRENT_LIST_DIR}/bench_letters.cpp)
target_link_libraries(bench_letters PRIVATE qz_documents)
qz_sanitize(bench_letters)
