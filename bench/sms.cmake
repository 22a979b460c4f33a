# The SMS engine at campaign size: a general send of 12,000 numbers to the
# loopback gateway peer, and writing a 12,000-message work against a raw
# insert.  A bench program run by hand; see the head of bench_sms.cpp.
find_package(CURL REQUIRED)
add_executable(bench_sms ${CMAKE_CURRENT_LIST_DIR}/bench_sms.cpp)
target_link_libraries(bench_sms PRIVATE qz_sms CURL::libcurl)
target_compile_definitions(bench_sms PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh"
  QZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
qz_sanitize(bench_sms)
if(TARGET newbase_template)
  add_dependencies(bench_sms newbase_template)
endif()
