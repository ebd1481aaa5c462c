# Wine tests: one private prefix inside the build tree, started once per ctest run by the
# wine.prefix fixture and ended by wine.prefix.stop, shared by every test labelled "wine".

set(VIRELO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# What starts a Windows program: Wine's 64-bit loader, in the process the test holds (see the
# script). Test programs get it compiled in (testing/wine.h); nothing else names a loader.
set(VIRELO_WINE ${CMAKE_SOURCE_DIR}/scripts/wine64)
set(VIRELO_BRIDGE_EXE ${VIRELO_WINDOWS_BIN}/VireloBridge.exe)
set(VIRELO_WINE_ENV
  "WINEPREFIX=${VIRELO_WINEPREFIX}"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml="
  "VIRELO_WINE=${VIRELO_WINE}"
  "VIRELO_WINDOWS_BIN=${VIRELO_WINDOWS_BIN}"
  "VIRELO_BRIDGE_EXE=${VIRELO_BRIDGE_EXE}")

add_test(NAME wine.prefix COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix start)
add_test(NAME wine.prefix.stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix stop)
set_tests_properties(wine.prefix PROPERTIES
  FIXTURES_SETUP wine ENVIRONMENT "${VIRELO_WINE_ENV}" LABELS wine TIMEOUT 180)
set_tests_properties(wine.prefix.stop PROPERTIES
  FIXTURES_CLEANUP wine ENVIRONMENT "${VIRELO_WINE_ENV}" LABELS wine)
# Under the process check too: its server is this run's, and must be gone before the check.
virelo_watch_directory_tests()

# virelo_add_wine_test(<name> COMMAND ... [TIMEOUT s] [SERIAL])
# Any command that needs the prefix: native test programs that start VireloBridge.exe
# under Wine, or a Windows program run under Wine directly.
function(virelo_add_wine_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "COMMAND" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  virelo_watch_directory_tests()
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED wine ENVIRONMENT "${VIRELO_WINE_ENV}" LABELS wine TIMEOUT ${ARG_TIMEOUT})
  if(ARG_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL ON)
  endif()
endfunction()

# virelo_add_wine_gtest(<name> SOURCES ... [LIBS ...])
# A native GoogleTest program that drives Windows programs under Wine; one ctest test for
# the whole program so the Wine start-up cost is paid per program, not per case.
function(virelo_add_wine_gtest name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} virelo_testing GTest::gtest GTest::gtest_main)
  add_dependencies(${name} bridge_windows)
  set(extra)
  if(ARG_SERIAL)
    set(extra SERIAL)
  endif()
  virelo_add_wine_test(wine.${name} COMMAND ${name} TIMEOUT ${ARG_TIMEOUT} ${extra})
endfunction()

# virelo_add_windows_test(<name> <program.exe> [args...])
# A 64-bit Windows test program (built by the cross build into VIRELO_WINDOWS_BIN) run under Wine.
function(virelo_add_windows_test name program)
  virelo_add_wine_test(wine.${name} COMMAND ${VIRELO_WINE} ${VIRELO_WINDOWS_BIN}/${program} ${ARGN})
endfunction()
