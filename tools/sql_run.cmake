# sql-run: runs a script file through the script runner in one transaction (developer and benchmark tool).
add_executable(sql-run ${CMAKE_CURRENT_SOURCE_DIR}/sql-run.cpp)
target_link_libraries(sql-run PRIVATE IB_Script ScriptSource Qt6::Core)
