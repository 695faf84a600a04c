# The database layer against a real Firebird (embedded and over TCP), and the test database fixture.
add_library(test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/TestDatabase.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/support/TestPlatform_unix.cpp)
target_include_directories(test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_support PUBLIC platform_db)

# Exports only some of the client's entry points.
add_library(partial_fbclient SHARED ${CMAKE_CURRENT_SOURCE_DIR}/support/PartialFbClient.cpp)

add_executable(test_platform_db ${CMAKE_CURRENT_SOURCE_DIR}/test_platform_db.cpp)
target_link_libraries(test_platform_db PRIVATE test_support GTest::gtest test_main)
target_compile_definitions(test_platform_db PRIVATE TABELAS_PARTIAL_FBCLIENT="$<TARGET_FILE:partial_fbclient>")
add_dependencies(test_platform_db partial_fbclient)
gtest_discover_tests(test_platform_db DISCOVERY_TIMEOUT 60)
