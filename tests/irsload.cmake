# irs-load end to end against a real Firebird (embedded, and over TCP when TABELAS_TCP_HOST is set).
add_executable(test_irsload ${CMAKE_CURRENT_SOURCE_DIR}/test_irsload.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/TcpRelay.cpp)
target_link_libraries(test_irsload PRIVATE test_support reliability_support GTest::gtest test_main)
target_compile_definitions(test_irsload PRIVATE TABELAS_IRS_LOAD="$<TARGET_FILE:irs-load>")
add_dependencies(test_irsload irs-load)
gtest_discover_tests(test_irsload DISCOVERY_TIMEOUT 60)
