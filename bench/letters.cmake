# Letters from a two-page template with the 17 merge words: 1,000 letters
# against 100 (the document built and written); then a letter from templates
# whose part is about 3 and 30 MB against writing that part alone.
add_executable(bench_letters ${CMAKE_CURRENT_LIST_DIR}/bench_letters.cpp)
target_link_libraries(bench_letters PRIVATE qz_documents)
qz_sanitize(bench_letters)
