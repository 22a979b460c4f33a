# Address labels and their settings through the main window, read back with
# python3-docx.
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_labels SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_labels.cpp ${CMAKE_CURRENT_LIST_DIR}/docreader.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../clients/clients_fixture.cpp
            LIBS qz_clients qz_documents Qt6::Test)
target_include_directories(test_labels PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../clients)
target_compile_definitions(test_labels PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh"
                                               QZ_3X6_SHEET="${QZ_OUT_DIR}/3x6.docx")
add_dependencies(test_labels newbase_template docx_templates)
