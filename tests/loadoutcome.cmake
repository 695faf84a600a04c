# What a load leaves, checked before its commit, and what its file says, obeyed: a real window
# (offscreen) on a real database.
add_executable(test_loadoutcome ${CMAKE_CURRENT_SOURCE_DIR}/test_loadoutcome.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/support/YearLoadFixture.h)
target_include_directories(test_loadoutcome PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_loadoutcome PRIVATE unMain test_support Qt6::Test)
set_target_properties(test_loadoutcome PROPERTIES AUTOMOC ON)
add_test(NAME loadoutcome COMMAND test_loadoutcome)
set_tests_properties(loadoutcome PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
# The table of loads over TCP (labelled tcp-only): the test command runs it against each server
# version.
add_test(NAME loadoutcome.Tcp COMMAND test_loadoutcome situations)
set_tests_properties(loadoutcome.Tcp PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TABELAS_LOAD_ACCESS=tcp"
                     LABELS tcp-only)
