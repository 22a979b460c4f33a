# Core services: program-wide state, trace channel and switches, thread
# helpers, file version and checksum, About window, cipher; and the INI-file
# and Windows-1251 layers.

# The build's version header (core/CMakeLists.txt includes this too; the
# include guard makes the second inclusion a no-op).
include(${PROJECT_SOURCE_DIR}/core/version.cmake)

qz_add_test(test_core_globals SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_globals.cpp LIBS qz_core)
qz_add_test(test_core_trace SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_trace.cpp LIBS qz_core)
qz_add_test(test_core_blowfish SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_blowfish.cpp LIBS qz_core)
qz_add_test(test_core_fileversion SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_fileversion.cpp LIBS qz_core ZLIB::ZLIB)
target_include_directories(test_core_fileversion PRIVATE ${PROJECT_BINARY_DIR}/generated)
find_package(Qt6 REQUIRED COMPONENTS Test)
qz_add_test(test_core_filedialogguard SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filedialogguard.cpp
            LIBS qz_core Qt6::Test)
qz_add_test(test_layers_inifile SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_inifile.cpp ${CMAKE_CURRENT_LIST_DIR}/test_cp1251.cpp
            LIBS qz_layers)

# Data-set routines against a real database (needs the data layer).
if(EXISTS ${PROJECT_SOURCE_DIR}/layers/fbdb.cpp)
  qz_add_test(test_core_globals_db SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_globals_db.cpp LIBS qz_core)
endif()

# The thread helpers, self-contained so that a ThreadSanitizer build of just
# this target needs nothing else of the project:
#   cmake -S . -B build-tsan -DQZ_TSAN=ON -DQZ_BUILD_BENCH=OFF
#   cmake --build build-tsan --target test_core_threads
#   (cd build-tsan && ctest -R '^CoreThreads' --output-on-failure)
find_package(Threads REQUIRED)
add_executable(test_core_threads
  ${CMAKE_CURRENT_LIST_DIR}/test_threads.cpp
  ${PROJECT_SOURCE_DIR}/core/threads.cpp
  ${PROJECT_SOURCE_DIR}/core/trace.cpp
  ${PROJECT_SOURCE_DIR}/core/globals.cpp)
target_include_directories(test_core_threads PRIVATE ${PROJECT_SOURCE_DIR}/core ${PROJECT_SOURCE_DIR}/layers)
target_link_libraries(test_core_threads PRIVATE GTest::gtest_main Qt6::Core Threads::Threads)
qz_sanitize(test_core_threads)
gtest_discover_tests(test_core_threads DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
