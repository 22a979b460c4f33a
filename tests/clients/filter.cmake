# The universal filter, its dialogs, the pop-up calendar and the client grid
# settings window.
qz_add_test(test_filterdesc SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filterdesc.cpp LIBS qz_clients)
qz_add_test(test_filterdlg SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filterdlg.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_calendar.cpp ${CMAKE_CURRENT_LIST_DIR}/clients_fixture.cpp
            LIBS qz_clients Qt6::Test)
qz_add_test(test_filtermain SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filtermain.cpp
            ${CMAKE_CURRENT_LIST_DIR}/clients_fixture.cpp LIBS qz_clients)
target_compile_definitions(test_filtermain PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
add_dependencies(test_filtermain newbase_template)
