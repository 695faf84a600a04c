# The year load's texts and its per-year comparison, without a server.
add_executable(test_LoadText ${CMAKE_CURRENT_SOURCE_DIR}/test_LoadText.cpp)
target_link_libraries(test_LoadText PRIVATE YearLoad GTest::gtest test_main)
gtest_discover_tests(test_LoadText DISCOVERY_TIMEOUT 60)
