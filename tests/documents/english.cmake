# The program in English: every window opened through the main window, no
# Russian caption left but data.
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_english SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_english.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../clients/clients_fixture.cpp
            LIBS qz_clients qz_documents Qt6::Test)
target_include_directories(test_english PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../clients)
target_compile_definitions(test_english PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_english newbase_template)
