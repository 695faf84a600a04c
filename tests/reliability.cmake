# Load fault tests: the year load killed and its server stopped in the middle of a real load,
# hostile script files, and the password kept out of everything the program shows or writes.
set(RELIABILITY_DIR ${CMAKE_CURRENT_SOURCE_DIR}/reliability)

# The year load's unit driven from outside; built like the program (sanitized in the test build).
add_executable(yearload-child ${RELIABILITY_DIR}/yearload_child.cpp)
target_link_libraries(yearload-child PRIVATE YearLoad)

add_library(reliability_support STATIC ${RELIABILITY_DIR}/ChildProcess.cpp ${RELIABILITY_DIR}/LoadFixture.cpp
            ${RELIABILITY_DIR}/PrivateServer.cpp)
target_include_directories(reliability_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(reliability_support PUBLIC platform_db)

function(reliability_test name)
  add_executable(test_reliability_${name} ${CMAKE_CURRENT_SOURCE_DIR}/test_reliability_${name}.cpp)
  target_link_libraries(test_reliability_${name} PRIVATE reliability_support GTest::gtest test_main)
  target_compile_definitions(test_reliability_${name} PRIVATE
    TABELAS_YEARLOAD_CHILD="$<TARGET_FILE:yearload-child>")
  add_dependencies(test_reliability_${name} yearload-child)
  add_test(NAME reliability.${name} COMMAND test_reliability_${name})
  timing_sensitive(reliability.${name})
endfunction()

reliability_test(kill)
set_tests_properties(reliability.kill PROPERTIES TIMEOUT 300)

# A private server of the test's own, on a port of its own: the shared test server is never stopped.
reliability_test(server)
target_link_libraries(test_reliability_server PRIVATE YearLoad)
# LeakSanitizer's exit-time tracer crashes (signal 11 while it stops the threads) inside the
# Firebird client's threads once their server has vanished, when the machine is busy; the
# test itself has passed by then. Leaks stay checked here by ASan's other checks being on and
# by the year-load tests, which run the same code against a server that stays up.
set_tests_properties(reliability.server PROPERTIES TIMEOUT 300 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

reliability_test(scripts)
set_tests_properties(reliability.scripts PROPERTIES TIMEOUT 300)

# The memory bound is measured on the load as users get it: in a sanitized build the child is
# built again, from the same sources, without the sanitizers (their shadow memory and
# quarantine would be measured otherwise). Sanitized libraries cannot be linked into it, so it
# takes the sources of every library of ours the child's links reach, however deep, and links
# what lies outside the project (Qt, the loader): a library added to the load's links is
# in it without a change here.
function(plain_sources_of roots sources_var includes_var links_var)
  set(pending ${roots})
  set(seen)
  set(sources)
  set(includes)
  set(links)
  while(pending)
    list(POP_FRONT pending lib)
    if(lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(imported ${lib} IMPORTED)
    if(imported)
      list(APPEND links ${lib})
      continue()
    endif()
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(lib_sources ${lib} SOURCES)
      get_target_property(lib_dir ${lib} SOURCE_DIR)
      foreach(src ${lib_sources})
        if(NOT IS_ABSOLUTE ${src})
          set(src ${lib_dir}/${src})
        endif()
        list(APPEND sources ${src})
      endforeach()
      get_target_property(deps ${lib} LINK_LIBRARIES)
    endif()
    get_target_property(lib_includes ${lib} INTERFACE_INCLUDE_DIRECTORIES)
    if(lib_includes)
      list(APPEND includes ${lib_includes})
    endif()
    if(deps)
      foreach(dep ${deps})
        if(TARGET ${dep})
          list(APPEND pending ${dep})
        else()
          list(APPEND links ${dep})
        endif()
      endforeach()
    endif()
  endwhile()
  list(REMOVE_DUPLICATES includes)
  list(REMOVE_DUPLICATES links)
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${includes_var} ${includes} PARENT_SCOPE)
  set(${links_var} ${links} PARENT_SCOPE)
endfunction()

if(TABELAS_SANITIZE)
  get_target_property(child_links yearload-child LINK_LIBRARIES)
  plain_sources_of("${child_links}" plain_sources plain_includes plain_links)
  add_executable(yearload-child-plain ${RELIABILITY_DIR}/yearload_child.cpp ${plain_sources})
  target_include_directories(yearload-child-plain PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${plain_includes})
  target_link_libraries(yearload-child-plain PRIVATE ${plain_links})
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
timing_sensitive(reliability.memory)
set_tests_properties(reliability.memory PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
