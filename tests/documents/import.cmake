# The client import: the splitter and the import window without a database,
# the row processing and the main window's command on a real database.
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_import_form SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_import_form.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../clients/clients_fixture.cpp LIBS qz_clients qz_documents Qt6::Test)
target_include_directories(test_import_form PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../clients)
qz_add_test(test_import SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_import.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../clients/clients_fixture.cpp LIBS qz_clients Qt6::Test)
target_include_directories(test_import PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../clients)
target_compile_definitions(test_import PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_import newbase_template)
qz_add_test(test_importindex SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_importindex.cpp LIBS qz_documents)
