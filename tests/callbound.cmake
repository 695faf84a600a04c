# The bound on the database layer's calls and the stop request: a real server through a relay
# that can be frozen, the layer's calls and sql-run.
add_executable(test_callbound ${CMAKE_CURRENT_SOURCE_DIR}/test_callbound.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/support/TcpRelay.cpp)
target_link_libraries(test_callbound PRIVATE YearLoad test_support reliability_support GTest::gtest test_main)
target_compile_definitions(test_callbound PRIVATE TABELAS_SQL_RUN="$<TARGET_FILE:sql-run>"
                           TABELAS_IRS_LOAD="$<TARGET_FILE:irs-load>")
add_dependencies(test_callbound sql-run irs-load)
add_test(NAME callbound COMMAND test_callbound --gtest_filter=-YearLoadStop.*)
timing_sensitive(callbound)
set_tests_properties(callbound PROPERTIES TIMEOUT 300)
# The commits whose answer was lost and a stop at the file's own COMMIT, labelled tcp-only: the
# test command runs them against each server version after the full run (which has them already).
add_test(NAME callbound.LostCommitTcp COMMAND test_callbound
         --gtest_filter=*LostCommit*:*StopDuringTheFilesCommit*:*IrsLoadFilesOwnCommit*)
set_tests_properties(callbound.LostCommitTcp PROPERTIES LABELS tcp-only TIMEOUT 300)
timing_sensitive(callbound.LostCommitTcp)
# A stop request stays for the process: each of these cases in a process of its own, on the
# full run and against each server version (Tcp in the name).
foreach(stop BetweenTwoCalls AtAQuestion DuringTheCountAfterTheCommit)
  add_test(NAME callbound.Tcp.stop.${stop} COMMAND test_callbound --gtest_filter=YearLoadStop.${stop})
  timing_sensitive(callbound.Tcp.stop.${stop})
  set_tests_properties(callbound.Tcp.stop.${stop} PROPERTIES TIMEOUT 120)
endforeach()
