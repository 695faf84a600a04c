# The pre-flight of a script file, without a server: statement kinds, refusals, character sets.
add_executable(test_ScriptCheck ${CMAKE_CURRENT_SOURCE_DIR}/test_ScriptCheck.cpp)
target_link_libraries(test_ScriptCheck PRIVATE ScriptCheck GTest::gtest test_main)
gtest_discover_tests(test_ScriptCheck DISCOVERY_TIMEOUT 60)
