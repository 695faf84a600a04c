# sql-run: runs a script file through the script runner in one transaction, wired as the year load's components.
add_executable(sql-run ${CMAKE_CURRENT_SOURCE_DIR}/sql-run.cpp)
target_link_libraries(sql-run PRIVATE YearLoad ScriptSource tool_options Qt6::Core)
