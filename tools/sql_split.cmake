# sql-split: shows how the statement reader cuts a script file (JSON lines).
add_executable(sql-split ${CMAKE_CURRENT_SOURCE_DIR}/sql-split.cpp)
target_link_libraries(sql-split PRIVATE IB_Parse ScriptSource platform_core tool_options)
