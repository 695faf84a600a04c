# Tests of the statement reader.
add_executable(test_IB_Parse ${CMAKE_CURRENT_SOURCE_DIR}/test_IB_Parse.cpp)
target_link_libraries(test_IB_Parse PRIVATE IB_Parse GTest::gtest test_main)
gtest_discover_tests(test_IB_Parse DISCOVERY_TIMEOUT 60)

# sql-split's output, byte for byte, on the reference script and on a conversion (run through
# the emulator when cross-built).
set(READER_FIXTURES ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/reader)
add_test(NAME sql_split.split
         COMMAND sh -c "${CMAKE_CROSSCOMPILING_EMULATOR} \"$1\" \"$2\" | cmp - \"$3\"" sh $<TARGET_FILE:sql-split>
                 ${READER_FIXTURES}/worked1.sql ${READER_FIXTURES}/worked1.jsonl)
add_test(NAME sql_split.convert
         COMMAND sh -c "${CMAKE_CROSSCOMPILING_EMULATOR} \"$1\" --convert \"$2\" | cmp - \"$3\"" sh $<TARGET_FILE:sql-split>
                 ${READER_FIXTURES}/convert.sql ${READER_FIXTURES}/convert.json)
# A UTF-8 byte-order mark before the same script, in a folder whose name is beyond ASCII: the same
# items, at the same places.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/Gestão)
add_test(NAME sql_split.byte_order_mark
         COMMAND sh -c "printf '\\357\\273\\277' | cat - \"$2\" >\"$4\" && ${CMAKE_CROSSCOMPILING_EMULATOR} \"$1\" \"$4\" | cmp - \"$3\""
                 sh $<TARGET_FILE:sql-split> ${READER_FIXTURES}/worked1.sql ${READER_FIXTURES}/worked1.jsonl
                 ${CMAKE_CURRENT_BINARY_DIR}/Gestão/bom-worked1.sql)
add_test(NAME sql_split.missing_file COMMAND sql-split ${READER_FIXTURES}/no-such-file.sql)
set_tests_properties(sql_split.missing_file PROPERTIES WILL_FAIL TRUE)
