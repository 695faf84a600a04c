# Benchmark of the AUTODDL rule's cost: a script of INSERTs run with AUTODDL off and on.
add_executable(autoddl_bench ${CMAKE_CURRENT_SOURCE_DIR}/autoddl_bench.cpp)
target_link_libraries(autoddl_bench PRIVATE IB_Script)
