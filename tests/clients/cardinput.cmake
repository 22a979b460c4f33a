find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_cardinput SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cardinput.cpp ${CMAKE_CURRENT_LIST_DIR}/test_carddates.cpp ${CMAKE_CURRENT_LIST_DIR}/clients_fixture.cpp
            LIBS qz_clients Qt6::Test)
target_compile_definitions(test_cardinput PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_cardinput newbase_template)
