# The statement reader's fuzz target, built with clang 14 and run for about a minute from the
# seed corpus (scripts/fuzz-reader.sh; a longer run: give it more seconds).
find_program(CLANGXX_14 clang++-14)
if(CLANGXX_14)
  add_test(NAME fuzz.reader COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz-reader.sh 60)
  set_tests_properties(fuzz.reader PROPERTIES
    ENVIRONMENT "FUZZ_DIR=${CMAKE_BINARY_DIR}/fuzz-reader;CXX_FUZZ=${CLANGXX_14}"
    LABELS fuzz TIMEOUT 400)
else()
  message(STATUS "clang++-14 not found: the reader's fuzz test is left out (scripts/install-deps.sh --tests)")
endif()
