qz_add_test(test_dbsession SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dbsession.cpp LIBS qz_core)
