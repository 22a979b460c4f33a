find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_reflists SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_reflists.cpp ${CMAKE_CURRENT_LIST_DIR}/clients_fixture.cpp
            LIBS qz_clients Qt6::Test)
target_compile_definitions(test_reflists PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_reflists newbase_template)
