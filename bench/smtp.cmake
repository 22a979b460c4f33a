# Letters per second to the SMTP test peer on loopback, one connection per
# letter: implicit TLS with one shared context, with a context per letter,
# and plain.  A bench program run by hand; see the head of bench_smtp.cpp.
if(NOT TARGET qz_smtppeer)
  add_library(qz_smtppeer STATIC ${PROJECT_SOURCE_DIR}/tests/support/smtppeer.cpp)
  target_include_directories(qz_smtppeer PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(qz_smtppeer PRIVATE QZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(qz_smtppeer PUBLIC Qt6::Core)
endif()
add_executable(bench_smtp ${CMAKE_CURRENT_LIST_DIR}/bench_smtp.cpp)
target_link_libraries(bench_smtp PRIVATE qz_mail qz_smtppeer benchmark::benchmark)
qz_sanitize(bench_smtp)
