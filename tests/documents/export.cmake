# Spreadsheet exports: the sheet writer, the field chooser, the grid exports
# and the reports, read back with python3-openpyxl.
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_export SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_export.cpp ${CMAKE_CURRENT_LIST_DIR}/sheetreader.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../clients/clients_fixture.cpp
            LIBS qz_clients qz_documents Qt6::Test)
target_include_directories(test_export PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../clients)
target_compile_definitions(test_export PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_export newbase_template)
