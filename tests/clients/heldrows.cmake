# Writes over clients another workstation holds, texts Windows-1251 cannot
# hold, and the commit step of a long group change; both modes.
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_heldrows SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_heldrows.cpp ${CMAKE_CURRENT_LIST_DIR}/clients_fixture.cpp
            LIBS qz_clients Qt6::Test)
target_compile_definitions(test_heldrows PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_heldrows newbase_template)
