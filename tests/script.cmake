# Tests of the script run against a real Firebird (embedded, and over TCP when TABELAS_TCP_HOST is set).
add_executable(test_IB_Script ${CMAKE_CURRENT_SOURCE_DIR}/test_IB_Script.cpp)
target_link_libraries(test_IB_Script PRIVATE IB_Script test_support reliability_support GTest::gtest test_main)
gtest_discover_tests(test_IB_Script DISCOVERY_TIMEOUT 60)
target_compile_definitions(test_IB_Script PRIVATE TABELAS_SQL_RUN="$<TARGET_FILE:sql-run>")
add_dependencies(test_IB_Script sql-run)
