# A TCP proxy on the loopback that delays every chunk, for bench/run-net-bench.sh.
add_executable(delay_proxy ${CMAKE_CURRENT_SOURCE_DIR}/delay_proxy.cpp)
