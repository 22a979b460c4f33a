find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_clients SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_clients.cpp ${CMAKE_CURRENT_LIST_DIR}/clients_fixture.cpp
            LIBS qz_clients Qt6::Test)
target_compile_definitions(test_clients PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
# The group deletion fires the attachment rows' trigger, which calls the server
# module.
add_dependencies(test_clients newbase_template blobsaveload)
