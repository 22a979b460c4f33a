qz_add_test(test_mainform SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainform.cpp ${CMAKE_CURRENT_LIST_DIR}/clients_fixture.cpp
            LIBS qz_clients)
