# Benchmark of script execution: sql-run against isql-fb and a bare execute-immediate loop.
add_executable(exec_bench ${CMAKE_CURRENT_SOURCE_DIR}/exec_bench.cpp)
target_link_libraries(exec_bench PRIVATE IB_Parse platform_db)
target_compile_definitions(exec_bench PRIVATE TABELAS_SQL_RUN="$<TARGET_FILE:sql-run>")
add_dependencies(exec_bench sql-run)
target_include_directories(exec_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)  # support/BoundQuery.h
