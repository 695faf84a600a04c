# irs-load: the year load from the command line, driving the same unit as the window.
add_executable(irs-load ${CMAKE_CURRENT_SOURCE_DIR}/irs-load.cpp)
target_link_libraries(irs-load PRIVATE YearLoad tool_options)
