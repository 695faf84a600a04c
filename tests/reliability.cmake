# Load fault tests: the window killed and its server stopped in the middle of a real year load,
# hostile script files, and the password kept out of everything the program shows or writes.
set(RELIABILITY_DIR ${CMAKE_CURRENT_SOURCE_DIR}/reliability)

# The window driven from outside; built like the program (sanitized in the test build).
add_executable(yearload-child ${RELIABILITY_DIR}/yearload_child.cpp)
target_link_libraries(yearload-child PRIVATE unMain)

add_library(reliability_support STATIC ${RELIABILITY_DIR}/ChildProcess.cpp ${RELIABILITY_DIR}/LoadFixture.cpp
            ${RELIABILITY_DIR}/PrivateServer.cpp)
target_include_directories(reliability_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(reliability_support PUBLIC platform_db)

function(reliability_test name)
  add_executable(test_reliability_${name} ${CMAKE_CURRENT_SOURCE_DIR}/test_reliability_${name}.cpp)
  target_link_libraries(test_reliability_${name} PRIVATE reliability_support GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_reliability_${name} PRIVATE
    TABELAS_YEARLOAD_CHILD="$<TARGET_FILE:yearload-child>")
  add_dependencies(test_reliability_${name} yearload-child)
  add_test(NAME reliability.${name} COMMAND test_reliability_${name})
endfunction()

reliability_test(kill)
set_tests_properties(reliability.kill PROPERTIES TIMEOUT 300)

# A private server of the test's own, on a port of its own: the shared test server is never stopped.
reliability_test(server)
set_tests_properties(reliability.server PROPERTIES TIMEOUT 300)

reliability_test(scripts)
set_tests_properties(reliability.scripts PROPERTIES TIMEOUT 300)
