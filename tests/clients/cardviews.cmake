# What the main window shows of the current client after saves, reads and
# the program's own writes; driven by keys and clicks on a database made from
# the template.
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_cardviews SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_cardviews.cpp ${CMAKE_CURRENT_LIST_DIR}/clients_fixture.cpp
            LIBS qz_clients Qt6::Test)
target_compile_definitions(test_cardviews PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_cardviews newbase_template)
