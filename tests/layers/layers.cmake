qz_add_test(test_fbdb SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_fbdb.cpp LIBS qz_layers)
# The files a killed embedded engine leaves in its lock folder.
qz_add_test(test_fbenginefiles SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_fbenginefiles.cpp LIBS qz_layers)
# A program of the engine of the test's own, on a lock folder of its own.
add_executable(engine_attach_child ${CMAKE_CURRENT_LIST_DIR}/engine_attach_child.cpp)
target_link_libraries(engine_attach_child PRIVATE qz_layers)
qz_sanitize(engine_attach_child)
target_compile_definitions(test_fbenginefiles PRIVATE ENGINE_ATTACH_CHILD="$<TARGET_FILE:engine_attach_child>")
add_dependencies(test_fbenginefiles engine_attach_child)
qz_add_test(test_dialogs SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dialogs.cpp LIBS qz_layers)
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_dateedit SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dateedit.cpp LIBS qz_layers Qt6::Test)
qz_add_test(test_conflicts SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_conflicts.cpp LIBS qz_layers)
# Labels and buttons that show data, offscreen.
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_elidedlabel SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_elidedlabel.cpp LIBS qz_layers Qt6::Test)
# The window watch and driver that every window test relies on.
qz_add_test(test_modalwatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_modalwatch.cpp LIBS qz_layers Qt6::Test)
