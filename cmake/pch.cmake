# Precompiled Qt and standard headers for our C++ targets.  One header is
# compiled per kind of target (libraries with -fPIC, executables with -fPIE)
# and reused by every library, program, test and benchmark that links our
# data layer; the server modules and the plain-Qt thread tests build as they
# are.
option(QZ_PCH "Precompile the Qt and standard headers" ON)
if(NOT QZ_PCH)
  return()
endif()

set(QZ_PCH_HEADERS
  <QtCore/QtCore> <QtGui/QtGui> <QtWidgets/QtWidgets>
  <algorithm> <functional> <map> <memory> <mutex> <set> <string> <vector>)

file(WRITE ${CMAKE_BINARY_DIR}/qz_pch_host.cpp "int qz_pch_host_unused() { return 0; }\n")
file(WRITE ${CMAKE_BINARY_DIR}/qz_pch_host_main.cpp "int main() { return 0; }\n")

add_library(qz_pch_lib STATIC ${CMAKE_BINARY_DIR}/qz_pch_host.cpp)
target_link_libraries(qz_pch_lib PRIVATE qz_layers)
target_precompile_headers(qz_pch_lib PRIVATE ${QZ_PCH_HEADERS})
qz_sanitize(qz_pch_lib)

add_executable(qz_pch_exe ${CMAKE_BINARY_DIR}/qz_pch_host_main.cpp)
target_link_libraries(qz_pch_exe PRIVATE qz_layers)
target_precompile_headers(qz_pch_exe PRIVATE ${QZ_PCH_HEADERS})
qz_sanitize(qz_pch_exe)
# Tests also take the test framework's headers.
if(TARGET qz_testsupport)
  add_executable(qz_pch_test ${CMAKE_BINARY_DIR}/qz_pch_host_main.cpp)
  target_link_libraries(qz_pch_test PRIVATE qz_layers GTest::gtest GTest::gmock)
  target_precompile_headers(qz_pch_test PRIVATE ${QZ_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
  qz_sanitize(qz_pch_test)
  set_target_properties(qz_pch_test PROPERTIES AUTOMOC OFF)
endif()
set_target_properties(qz_pch_lib qz_pch_exe PROPERTIES AUTOMOC OFF)

# Every target of the tree that links one of our qz_ libraries directly.
function(qz_collect_targets dir out)
  get_property(ts DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(s ${subs})
    qz_collect_targets(${s} more)
    list(APPEND ts ${more})
  endforeach()
  set(${out} ${ts} PARENT_SCOPE)
endfunction()

qz_collect_targets(${CMAKE_SOURCE_DIR} QZ_ALL_TARGETS)
foreach(t ${QZ_ALL_TARGETS})
  if(t MATCHES "^qz_pch_")
    continue()
  endif()
  get_target_property(type ${t} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
    continue()
  endif()
  get_target_property(libs ${t} LINK_LIBRARIES)
  set(ours FALSE)
  foreach(l ${libs})
    if(l MATCHES "^qz_")
      set(ours TRUE)
    endif()
  endforeach()
  if(NOT ours)
    continue()
  endif()
  # The header is compiled with the sanitizer flags; targets built without
  # them (benchmarks, build tools) compile as they are.
  if(QZ_SAN_FLAGS)
    get_target_property(opts ${t} COMPILE_OPTIONS)
    list(GET QZ_SAN_FLAGS 0 first_flag)
    if(NOT opts OR NOT first_flag IN_LIST opts)
      continue()
    endif()
  endif()
  if(TARGET qz_pch_test AND "qz_testsupport" IN_LIST libs)
    target_precompile_headers(${t} REUSE_FROM qz_pch_test)
  elseif(type STREQUAL "EXECUTABLE")
    target_precompile_headers(${t} REUSE_FROM qz_pch_exe)
  else()
    target_precompile_headers(${t} REUSE_FROM qz_pch_lib)
  endif()
endforeach()
