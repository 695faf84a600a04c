# Benchmark of the pre-flight of a script; always optimised, whatever the build type.
add_executable(check_bench ${CMAKE_CURRENT_SOURCE_DIR}/check_bench.cpp)
target_link_libraries(check_bench PRIVATE ScriptCheck)
target_compile_options(check_bench PRIVATE -O2)
