# The programs qz starts (the desktop's opener, a web page's browser, the
# letter template's converter) begin with the signals qz was started with.
add_executable(signal_state_child ${CMAKE_CURRENT_LIST_DIR}/signal_state_child.cpp)
qz_add_test(test_child_signals SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_child_signals.cpp
            LIBS qz_documents qz_core Qt6::Gui)
target_compile_definitions(test_child_signals PRIVATE SIGNAL_STATE_CHILD="$<TARGET_FILE:signal_state_child>")
add_dependencies(test_child_signals signal_state_child)
