# The roads from a client's card to another client (the search, the filters,
# the list moved by the program) keep what the card holds; driven by keys and
# clicks on a database made from the template, in both modes.
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_cardroads SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cardroads.cpp ${CMAKE_CURRENT_LIST_DIR}/clients_fixture.cpp
            LIBS qz_clients Qt6::Test)
target_compile_definitions(test_cardroads PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_cardroads newbase_template)
