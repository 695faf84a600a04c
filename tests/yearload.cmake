# The year load on a real window (offscreen) and a real database, embedded and over TCP.
add_executable(test_yearload ${CMAKE_CURRENT_SOURCE_DIR}/test_yearload.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/YearLoadFixture.h
               ${CMAKE_CURRENT_SOURCE_DIR}/support/TcpRelay.cpp)
target_include_directories(test_yearload PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_yearload PRIVATE unMain test_support Qt6::Test)
set_target_properties(test_yearload PROPERTIES AUTOMOC ON)
add_test(NAME yearload COMMAND test_yearload)
set_tests_properties(yearload PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
timing_sensitive(yearload)
# Its TCP cases on their own, labelled tcp-only: the test command runs them against each server
# version after the full run (which has them already).
add_test(NAME yearload.Tcp COMMAND test_yearload twoLoadsAtOnce unreachable connectionLostDuringTheRun
         "failureKinds:TCP, no password" "failureKinds:TCP, a wrong password" "startUpHints:TCP, no password")
set_tests_properties(yearload.Tcp PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS tcp-only)
timing_sensitive(yearload.Tcp)
