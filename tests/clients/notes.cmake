# Client notes in the list, the card, the note filter and a save, both modes.
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_clientnotes SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_clientnotes.cpp ${CMAKE_CURRENT_LIST_DIR}/clients_fixture.cpp
            LIBS qz_clients Qt6::Test)
target_compile_definitions(test_clientnotes PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_clientnotes newbase_template)
