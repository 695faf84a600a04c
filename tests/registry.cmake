# The registry layer: Wine's hive format, the Wine-prefix store with its write faults, drive-letter paths.
add_executable(test_registry test_registry.cpp test_registry_faults.cpp test_winehive.cpp test_wineprefix.cpp
               support/registry_test_util.cpp support/registry_cases.cpp)
target_include_directories(test_registry PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_registry PRIVATE platform_registry test_main)
target_compile_definitions(test_registry PRIVATE TABELAS_HIVE_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/hives")
gtest_discover_tests(test_registry DISCOVERY_TIMEOUT 60)
