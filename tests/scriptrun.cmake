# The script's own words against a real Firebird (embedded, and over TCP when TABELAS_TCP_HOST is
# set): the dialect, the connection's handle, one line for the pre-flight and the runner, sql-run.
add_executable(test_ScriptCheckRun ${CMAKE_CURRENT_SOURCE_DIR}/test_ScriptCheckRun.cpp)
target_link_libraries(test_ScriptCheckRun PRIVATE IB_Script ScriptCheck test_support reliability_support GTest::gtest test_main)
target_compile_definitions(test_ScriptCheckRun PRIVATE TABELAS_SQL_RUN="$<TARGET_FILE:sql-run>")
add_dependencies(test_ScriptCheckRun sql-run)
gtest_discover_tests(test_ScriptCheckRun DISCOVERY_TIMEOUT 60)
