# Letters from a template through the main window, read back with python3-docx.
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_letters SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_letters.cpp ${CMAKE_CURRENT_LIST_DIR}/docreader.cpp
            ${CMAKE_CURRENT_LIST_DIR}/letterhead.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../clients/clients_fixture.cpp
            LIBS qz_clients qz_documents Qt6::Test)
target_include_directories(test_letters PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../clients)
target_compile_definitions(test_letters PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_letters newbase_template)
