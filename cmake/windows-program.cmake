# The Windows program as an operator gets it: a windowed program (no console) with its icon and
# version resource, and one archive with the program, irs-load.exe (the same load from a console)
# and its LEIA-ME.txt.
enable_language(RC)
set(TABELAS_ICON ${CMAKE_SOURCE_DIR}/resources/tabelas-irs.ico)
configure_file(${CMAKE_SOURCE_DIR}/resources/tabelas-irs.rc.in ${CMAKE_BINARY_DIR}/tabelas-irs.rc @ONLY)
target_sources(tabelas-irs PRIVATE ${CMAKE_BINARY_DIR}/tabelas-irs.rc)
set_target_properties(tabelas-irs PROPERTIES WIN32_EXECUTABLE ON)
set_property(SOURCE ${CMAKE_BINARY_DIR}/tabelas-irs.rc APPEND PROPERTY OBJECT_DEPENDS ${TABELAS_ICON})

# LEIA-ME.txt for Windows' Notepad: CR LF, and UTF-8 with its byte-order mark (older Notepads
# read a text without it in the ANSI code page).
set(package ${CMAKE_BINARY_DIR}/package)
configure_file(${CMAKE_SOURCE_DIR}/resources/LEIA-ME.txt ${CMAKE_BINARY_DIR}/LEIA-ME.txt.lf @ONLY)
file(READ ${CMAKE_BINARY_DIR}/LEIA-ME.txt.lf readme)
string(REPLACE "\n" "\r\n" readme "${readme}")
string(ASCII 239 187 191 bom)
file(WRITE ${package}/LEIA-ME.txt "${bom}${readme}")

set(archive ${CMAKE_BINARY_DIR}/tabelas-irs-${PROJECT_VERSION}-windows.zip)
add_custom_command(OUTPUT ${archive}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tabelas-irs> ${package}/tabelas-irs.exe
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:irs-load> ${package}/irs-load.exe
  COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${archive} --format=zip tabelas-irs.exe irs-load.exe LEIA-ME.txt
  WORKING_DIRECTORY ${package}
  DEPENDS tabelas-irs irs-load ${package}/LEIA-ME.txt ${CMAKE_SOURCE_DIR}/resources/LEIA-ME.txt VERBATIM)
add_custom_target(operator-archive ALL DEPENDS ${archive})
