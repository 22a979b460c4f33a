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

# A 200-letter campaign with 1, 2, 4 and 8 threads against the peer's slow
# TLS port, and the memory of a finished 100,000-recipient campaign; see the
# head of bench_campaign.cpp.
add_executable(bench_campaign ${CMAKE_CURRENT_LIST_DIR}/bench_campaign.cpp)
target_link_libraries(bench_campaign PRIVATE qz_mail qz_smtppeer)
target_compile_definitions(bench_campaign PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
qz_sanitize(bench_campaign)
if(TARGET newbase_template)
  add_dependencies(bench_campaign newbase_template)
endif()
