# Envelopes: the layout stores on a database made from the template, the
# built page, the report variables, PDF output read back with pdftotext
# (poppler-utils) and the envelope window driven from the main window.
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_envelope SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_envelope.cpp
            ${PROJECT_SOURCE_DIR}/tests/core/schema_support.cpp LIBS qz_documents)
target_include_directories(test_envelope PRIVATE ${PROJECT_SOURCE_DIR}/tests/core)
target_compile_definitions(test_envelope PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_envelope newbase_template)
qz_add_test(test_envelope_form SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_envelope_form.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../clients/clients_fixture.cpp LIBS qz_clients Qt6::Test)
target_include_directories(test_envelope_form PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../clients)
target_compile_definitions(test_envelope_form PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_envelope_form newbase_template)
