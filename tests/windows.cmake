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
target_link_libraries(test_registry_win32 PRIVATE platform_registry test_main)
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
target_link_libraries(test_fbclient_win32 PRIVATE platform_db test_main)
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

# The database layer against a real Firebird. Cross-built, the tests reach it through the bridge
# (tests/support/winbridge): a Winelib fbclient.dll that forwards the Windows client's entry
# points to the 32-bit Linux client, found through WINEPATH by these tests alone (the ones above
# need a machine without a client). Its embedded engine is the 32-bit one, with a lock folder of
# its own, and the test databases lie under Z:\tmp, where a Linux server finds them by their
# Unix names. On Windows the installed client is used.
add_library(test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/support/TestDatabase.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/support/TestPlatform_win32.cpp)
target_include_directories(test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_support PUBLIC platform_db)

if(CMAKE_CROSSCOMPILING)
  find_program(WINEGCC winegcc REQUIRED)
  set(winbridge_dir ${CMAKE_CURRENT_BINARY_DIR}/winbridge)
  # The exports list is winebuild's own format: the stdcall entry points and their arguments.
  set(winbridge_exports ${CMAKE_CURRENT_SOURCE_DIR}/support/winbridge/fbclient.exports)
  set(winbridge_sources ${winbridge_exports} ${CMAKE_CURRENT_SOURCE_DIR}/support/winbridge/fbclient.c)
  # winegcc splits the paths it is given at spaces: it gets names in its working folder, the
  # sources copied there.
  file(MAKE_DIRECTORY ${winbridge_dir})
  add_custom_command(OUTPUT ${winbridge_dir}/fbclient.dll
    COMMAND ${CMAKE_COMMAND} -E copy ${winbridge_sources} ${winbridge_dir}
    COMMAND ${WINEGCC} -m32 -shared -mstackrealign -O2 -Wall -Wextra -o fbclient.dll.so
            -Wb,-E,fbclient.exports fbclient.c -ldl
    COMMAND ${CMAKE_COMMAND} -E rename fbclient.dll.so fbclient.dll
    WORKING_DIRECTORY ${winbridge_dir}
    DEPENDS ${winbridge_sources} VERBATIM)
  add_custom_target(winbridge ALL DEPENDS ${winbridge_dir}/fbclient.dll)
  set(fb32_lock ${CMAKE_BINARY_DIR}/fblock32)
  file(MAKE_DIRECTORY ${fb32_lock})
  # The 32-bit engine's root of the tests' own: the installation's plugins and messages, and a
  # firebird.conf without the loopback provider, so that a local attach that fails is never
  # tried again on a server of the machine (the default port).
  set(fb32_install /usr/lib/i386-linux-gnu/firebird/3.0)
  set(fb32_root ${CMAKE_BINARY_DIR}/fbroot32)
  file(MAKE_DIRECTORY ${fb32_root}/intl)
  foreach(name plugins UDF firebird.msg plugins.conf)
    file(CREATE_LINK ${fb32_install}/${name} ${fb32_root}/${name} SYMBOLIC)
  endforeach()
  # The engine does not load the character-set module through a link: a copy.
  file(COPY ${fb32_install}/intl/libfbintl.so ${fb32_install}/intl/fbintl.conf DESTINATION ${fb32_root}/intl)
  file(WRITE ${fb32_root}/firebird.conf "Providers = Remote, Engine12\nUdfAccess = None\n")
  set(bridge_emulator env WINEPATH=Z:${winbridge_dir} FIREBIRD=${fb32_root}
                      FIREBIRD_LOCK=${fb32_lock} TABELAS_TEST_TMP=Z:/tmp wine)
endif()

# A test program that talks to Firebird: through the bridge when cross-built.
function(firebird_test target)
  if(CMAKE_CROSSCOMPILING)
    add_dependencies(${target} winbridge)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${bridge_emulator}")
  endif()
endfunction()

add_executable(test_platform_db_win32 ${CMAKE_CURRENT_SOURCE_DIR}/test_platform_db.cpp)
target_link_libraries(test_platform_db_win32 PRIVATE test_support test_main)
firebird_test(test_platform_db_win32)
gtest_discover_tests(test_platform_db_win32 DISCOVERY_TIMEOUT 60)

# Database names outside ASCII: a folder "Gestão", embedded and over TCP.
add_executable(test_dbname_win32 ${CMAKE_CURRENT_SOURCE_DIR}/test_dbname_win32.cpp)
target_link_libraries(test_dbname_win32 PRIVATE test_support test_main)
firebird_test(test_dbname_win32)
gtest_discover_tests(test_dbname_win32 DISCOVERY_TIMEOUT 60)

# sql-run.exe's and irs-load.exe's output: redirected (UTF-8, one CR LF per line) and, under Wine, on a console
# (wide characters: a pseudo-terminal shows them through Wine's console).
add_executable(test_sqlrun_win32 ${CMAKE_CURRENT_SOURCE_DIR}/test_sqlrun_win32.cpp)
target_link_libraries(test_sqlrun_win32 PRIVATE test_support test_main)
target_compile_definitions(test_sqlrun_win32 PRIVATE TABELAS_SQL_RUN="${drive}$<TARGET_FILE:sql-run>"
                           TABELAS_IRS_LOAD="${drive}$<TARGET_FILE:irs-load>")
add_dependencies(test_sqlrun_win32 sql-run irs-load)
firebird_test(test_sqlrun_win32)
gtest_discover_tests(test_sqlrun_win32 DISCOVERY_TIMEOUT 60)
if(CMAKE_CROSSCOMPILING)
  add_test(NAME sql_run_win32.console COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/console_win32.sh
           $<TARGET_FILE:sql-run>)
  # The LEIA-ME's .bat example, taken out of the packaged LEIA-ME, on a list of databases.
  add_test(NAME irs_load_win32.leiame_bat
           COMMAND env WINEPATH=Z:${winbridge_dir} FIREBIRD=${fb32_root} FIREBIRD_LOCK=${fb32_lock}
                   ${CMAKE_CURRENT_SOURCE_DIR}/support/leiame_bat_win32.sh ${CMAKE_BINARY_DIR}/package/LEIA-ME.txt
                   $<TARGET_FILE:irs-load>)
endif()

# The program file's version resource and icon.
add_executable(test_resource_win32 ${CMAKE_CURRENT_SOURCE_DIR}/test_resource_win32.cpp)
target_link_libraries(test_resource_win32 PRIVATE test_main version shell32)
target_compile_definitions(test_resource_win32 PRIVATE TABELAS_PROGRAM=L"${drive}$<TARGET_FILE:tabelas-irs>"
                           TABELAS_VERSION=L"${PROJECT_VERSION}")
add_dependencies(test_resource_win32 tabelas-irs)
gtest_discover_tests(test_resource_win32 DISCOVERY_TIMEOUT 60)
