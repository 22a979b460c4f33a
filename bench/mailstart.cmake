# The start of an e-mail campaign over 100,000 filtered clients: the recipient
# list built and copied into the campaign under the preparation window,
# against a bare fetch of the same recipient select.  A bench program run by
# hand; see the head of bench_mailstart.cpp.
add_executable(bench_mailstart ${CMAKE_CURRENT_LIST_DIR}/bench_mailstart.cpp)
target_link_libraries(bench_mailstart PRIVATE qz_clients qz_mail)
target_compile_definitions(bench_mailstart PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
qz_sanitize(bench_mailstart)
if(TARGET newbase_template)
  add_dependencies(bench_mailstart newbase_template)
endif()
