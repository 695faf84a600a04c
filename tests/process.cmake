# Tests of the script process control.
add_executable(test_IB_Process test_IB_Process.cpp)
target_link_libraries(test_IB_Process PRIVATE script GTest::gtest test_main)
gtest_discover_tests(test_IB_Process DISCOVERY_TIMEOUT 60)
