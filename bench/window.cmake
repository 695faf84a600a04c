# The window's year load as a program of its own, for bench/run-window-bench.sh.
add_executable(window_load ${CMAKE_CURRENT_SOURCE_DIR}/window_load.cpp)
target_link_libraries(window_load PRIVATE unMain)
