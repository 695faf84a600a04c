# Tests of the main window and its settings procedure: real widgets on the offscreen platform.
# settings.lockfolder runs alone in its process: the engine reads its lock folder once.
foreach(name window settings lockfolder)
  add_executable(test_${name} ${CMAKE_CURRENT_SOURCE_DIR}/test_${name}.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/WindowFixture.h)
  target_include_directories(test_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(test_${name} PRIVATE unMain test_support Qt6::Test)
  set_target_properties(test_${name} PROPERTIES AUTOMOC ON)
endforeach()
foreach(name window settings)
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endforeach()
add_test(NAME settings.lockfolder COMMAND test_lockfolder)
set_tests_properties(settings.lockfolder PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
