# A script file read one way, its failing line shown one way, a database name's server decided once.
add_executable(test_ScriptSource ${CMAKE_CURRENT_SOURCE_DIR}/test_ScriptSource.cpp)
target_link_libraries(test_ScriptSource PRIVATE ScriptSource platform_db GTest::gtest test_main)
gtest_discover_tests(test_ScriptSource DISCOVERY_TIMEOUT 60)
