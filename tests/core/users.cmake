# Users, rights and login; the activity status thread and the work sessions.

if(NOT TARGET qz_schema_sql)
  add_subdirectory(${PROJECT_SOURCE_DIR}/sql ${CMAKE_BINARY_DIR}/sql)
endif()
find_package(Qt6 REQUIRED COMPONENTS Test)

# Passwords and rights without a database.
qz_add_test(test_users SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_users.cpp LIBS qz_core)

# The windows and the thread against real Firebird (both modes), on copies
# of the template database brought to the current version.
foreach(t test_users_login test_users_staff test_activity)
  qz_add_test(${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp ${CMAKE_CURRENT_LIST_DIR}/schema_support.cpp
    LIBS qz_core Qt6::Test)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(${t} PRIVATE QZ_TEMPLATE_DB="${QZ_OUT_DIR}/NewBase.arh")
  add_dependencies(${t} newbase_template)
endforeach()
