# The word-processor document layer and the company card, read back with
# python3-docx.
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_docx SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_docx.cpp ${CMAKE_CURRENT_LIST_DIR}/test_docx_ids.cpp
            ${CMAKE_CURRENT_LIST_DIR}/letterhead.cpp ${CMAKE_CURRENT_LIST_DIR}/docreader.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../clients/clients_fixture.cpp
            LIBS qz_clients qz_documents Qt6::Test)
target_include_directories(test_docx PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../clients)
target_compile_definitions(test_docx PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh"
                                             QZ_KP_TEMPLATE="${QZ_OUT_DIR}/kp.docx")
add_dependencies(test_docx newbase_template docx_templates)
