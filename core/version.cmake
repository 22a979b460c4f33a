# Version data of the build.  Linux executables carry no version resources,
# so the build writes them: a header whose data versiondata/versiondata.cpp
# embeds into every program linking qz_core, where ReadFileVersionInfo reads it back.
include_guard(GLOBAL)

set(QZ_VERSION_TWEAK "${PROJECT_VERSION_TWEAK}")
if(QZ_VERSION_TWEAK STREQUAL "")
  set(QZ_VERSION_TWEAK 0)
endif()
set(QZ_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${QZ_VERSION_TWEAK}")
set(QZ_VERSION_DIR "${PROJECT_BINARY_DIR}/generated")

file(CONFIGURE OUTPUT "${QZ_VERSION_DIR}/qz_version.h" CONTENT [=[
// Written by core/version.cmake from the project version.  Do not edit.
#pragma once
#define QZ_VERSION_MAJOR @PROJECT_VERSION_MAJOR@
#define QZ_VERSION_MINOR @PROJECT_VERSION_MINOR@
#define QZ_VERSION_PATCH @PROJECT_VERSION_PATCH@
#define QZ_VERSION_TWEAK @QZ_VERSION_TWEAK@
#define QZ_FILE_VERSION "@QZ_FILE_VERSION@"
#define QZ_PRODUCT_VERSION "@QZ_FILE_VERSION@"
#define QZ_COMPANY_NAME "Tarvolin"
#define QZ_PRODUCT_NAME "Tarvolin Veltrane"
#define QZ_FILE_DESCRIPTION "Tarvolin Veltrane CRM"
#define QZ_INTERNAL_NAME "qz"
#define QZ_ORIGINAL_FILE_NAME "qz"
#define QZ_LEGAL_COPYRIGHT "Tarvolin"
#define QZ_LEGAL_TRADEMARKS ""
#define QZ_COMMENTS ""
#define QZ_SPECIAL_BUILD ""
#define QZ_PRIVATE_BUILD ""
]=] @ONLY)

if(TARGET qz_core)
  get_target_property(_qz_core_type qz_core TYPE)
  if(NOT _qz_core_type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(qz_core PUBLIC "${QZ_VERSION_DIR}")
    # The version data goes into each program's own file, where it is read
    # back (qz_core may be a shared library).
    target_sources(qz_core INTERFACE
      "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${CMAKE_CURRENT_LIST_DIR}/versiondata/versiondata.cpp>")
  endif()
endif()
