# Benchmark of the statement reader; always optimised, whatever the build type.
add_executable(parse_bench ${CMAKE_CURRENT_SOURCE_DIR}/parse_bench.cpp)
target_link_libraries(parse_bench PRIVATE IB_Parse)
target_compile_options(parse_bench PRIVATE -O2)
