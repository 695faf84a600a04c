# Windows only: the Win32 registry store on the real registry, and the client library's load
# errors. Cross-built, they run under Wine (scripts/test-windows.sh).
if(NOT WIN32)
  return()
endif()

# A path of the build machine as the test program sees it: through Wine's drive Z: when
# cross-built.
function(windows_path out path)
  if(CMAKE_CROSSCOMPILING)
    set(${out} "Z:${path}" PARENT_SCOPE)
  else()
    set(${out} "${path}" PARENT_SCOPE)
  endif()
endfunction()

# The registry tests share one registry: one at a time.
add_executable(test_registry_win32 ${CMAKE_CURRENT_SOURCE_DIR}/test_registry_win32.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/support/registry_test_util.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/support/registry_cases.cpp)
target_include_directories(test_registry_win32 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_registry_win32 PRIVATE platform_registry GTest::gtest_main)
windows_path(hive_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/hives)
target_compile_definitions(test_registry_win32 PRIVATE TABELAS_HIVE_FIXTURES="${hive_fixtures}")
gtest_discover_tests(test_registry_win32 DISCOVERY_TIMEOUT 60 PROPERTIES RESOURCE_LOCK windows_registry)

# A DLL with only some of the client's entry points, and a system DLL of the other bitness
# (Wine's own when cross-built).
add_library(partial_fbclient SHARED ${CMAKE_CURRENT_SOURCE_DIR}/support/PartialFbClient.cpp)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(other_bitness x86_64-windows SysNative)
else()
  set(other_bitness i386-windows SysWOW64)
endif()
if(CMAKE_CROSSCOMPILING)
  list(GET other_bitness 0 wine_dir)
  find_file(OTHER_BITNESS_DLL version.dll PATHS /usr/lib/x86_64-linux-gnu/wine/${wine_dir}
            /usr/lib/i386-linux-gnu/wine/${wine_dir} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT OTHER_BITNESS_DLL)
    message(FATAL_ERROR "Wine's ${wine_dir} DLLs not found (wine64 and wine32: scripts/build-windows.sh installs them)")
  endif()
else()
  list(GET other_bitness 1 system_dir)
  set(OTHER_BITNESS_DLL "$ENV{SystemRoot}/${system_dir}/version.dll")
endif()
windows_path(other_bitness_dll ${OTHER_BITNESS_DLL})

add_executable(test_fbclient_win32 ${CMAKE_CURRENT_SOURCE_DIR}/test_fbclient_win32.cpp)
target_link_libraries(test_fbclient_win32 PRIVATE platform_db GTest::gtest_main)
if(CMAKE_CROSSCOMPILING)
  set(drive "Z:")
endif()
target_compile_definitions(test_fbclient_win32 PRIVATE
  TABELAS_PARTIAL_FBCLIENT="${drive}$<TARGET_FILE:partial_fbclient>"
  TABELAS_OTHER_BITNESS_DLL="${other_bitness_dll}")
add_dependencies(test_fbclient_win32 partial_fbclient)
gtest_discover_tests(test_fbclient_win32 DISCOVERY_TIMEOUT 60)

# The window's start-up on the real registry, offscreen (the platform plugin linked in).
add_executable(test_window_win32 ${CMAKE_CURRENT_SOURCE_DIR}/test_window_win32.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/support/WindowFixture.h)
target_include_directories(test_window_win32 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_window_win32 PRIVATE unMain Qt6::Test)
set_target_properties(test_window_win32 PROPERTIES AUTOMOC ON)
qt_import_plugins(test_window_win32 INCLUDE Qt6::QOffscreenIntegrationPlugin)
target_compile_definitions(test_window_win32 PRIVATE TABELAS_OTHER_BITNESS_DLL="${other_bitness_dll}")
add_test(NAME window_win32 COMMAND test_window_win32)
set_tests_properties(window_win32 PROPERTIES RESOURCE_LOCK windows_registry)
