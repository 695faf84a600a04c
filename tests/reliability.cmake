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
# LeakSanitizer's exit-time tracer crashes (signal 11 while it stops the threads) inside the
# Firebird client's threads once their server has vanished, when the machine is busy; the
# test itself has passed by then. Leaks stay checked here by ASan's other checks being on and
# by the year-load tests, which run the same code against a server that stays up.
set_tests_properties(reliability.server PROPERTIES TIMEOUT 300 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

reliability_test(scripts)
set_tests_properties(reliability.scripts PROPERTIES TIMEOUT 300)

# The memory bound is measured on the window as users get it: in a sanitized build the child is
# built again, from the same sources, without the sanitizers (their shadow memory and
# quarantine would be measured otherwise).
if(TABELAS_SANITIZE)
  set(plain_sources ${RELIABILITY_DIR}/yearload_child.cpp)
  foreach(lib unMain IB_Script IB_Parse IB_Process ScriptCheck platform_core platform_db platform_registry)
    get_target_property(lib_sources ${lib} SOURCES)
    get_target_property(lib_dir ${lib} SOURCE_DIR)
    foreach(src ${lib_sources})
      if(NOT IS_ABSOLUTE ${src})
        set(src ${lib_dir}/${src})
      endif()
      list(APPEND plain_sources ${src})
    endforeach()
  endforeach()
  add_executable(yearload-child-plain ${plain_sources})
  target_include_directories(yearload-child-plain PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(yearload-child-plain PRIVATE Qt6::Widgets ${CMAKE_DL_LIBS})
  set_target_properties(yearload-child-plain PROPERTIES AUTOMOC ON COMPILE_OPTIONS "-Wall;-Wextra;-O2" LINK_OPTIONS "")
  set(YEARLOAD_CHILD_PLAIN yearload-child-plain)
else()
  set(YEARLOAD_CHILD_PLAIN yearload-child)
endif()
target_compile_definitions(test_reliability_scripts PRIVATE
  TABELAS_YEARLOAD_CHILD_PLAIN="$<TARGET_FILE:${YEARLOAD_CHILD_PLAIN}>")
add_dependencies(test_reliability_scripts ${YEARLOAD_CHILD_PLAIN})
# The 100 MB script apart, alone: its memory is measured, and it takes a few hundred MB.
set_tests_properties(reliability.scripts PROPERTIES ENVIRONMENT "GTEST_FILTER=-LargeScript.*")
add_test(NAME reliability.memory COMMAND test_reliability_scripts --gtest_filter=LargeScript.*)
set_tests_properties(reliability.memory PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
