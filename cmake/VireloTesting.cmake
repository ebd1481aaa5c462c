# Test helpers shared by every folder.

# Python tests run on Debian's interpreter, which has Debian's packages (pytest, aiohttp).
set(VIRELO_PYTEST /usr/bin/python3 -m pytest -q -p no:cacheprovider)

# Nothing a test starts may outlive the run. Every test carries the run's mark in its environment,
# which whatever it starts inherits (also in a new session, a daemon or a Wine process), and needs
# the "processes" fixture: processes.before notes what carries the mark before the run, and
# processes.after, once every other test is done, lists, ends and fails on anything else that
# still does. Linux only: the mark is read from /proc.
set(VIRELO_PROCESS_CHECK OFF)
if(CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
  set(VIRELO_PROCESS_CHECK ON)
  set(VIRELO_PROCESS_MARK "VIRELO_PROCESS_MARK=${CMAKE_BINARY_DIR}")
  set(leftovers ${CMAKE_SOURCE_DIR}/scripts/leftovers ${CMAKE_BINARY_DIR})
  set(before ${CMAKE_BINARY_DIR}/processes-before.txt)
  add_test(NAME processes.before COMMAND ${leftovers} snapshot ${before})
  add_test(NAME processes.after COMMAND ${leftovers} check ${before})
  unset(leftovers)
  unset(before)
  set_tests_properties(processes.before PROPERTIES FIXTURES_SETUP processes)
  set_tests_properties(processes.after PROPERTIES FIXTURES_CLEANUP processes TIMEOUT 120)
endif()

function(_virelo_watch_tests_now)
  get_property(tests DIRECTORY PROPERTY TESTS)
  list(REMOVE_ITEM tests processes.before processes.after)
  foreach(test IN LISTS tests)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "${VIRELO_PROCESS_MARK}")
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED processes)
  endforeach()
endfunction()

# virelo_watch_directory_tests()
# Puts every test that add_test registers in this folder under the check, once the folder's
# CMakeLists.txt is done (so that a later ENVIRONMENT setting cannot drop the mark). The helpers
# below call it; a folder that calls add_test itself calls it too.
function(virelo_watch_directory_tests)
  get_property(scheduled DIRECTORY PROPERTY VIRELO_TESTS_WATCHED)
  if(VIRELO_PROCESS_CHECK AND NOT scheduled)
    set_property(DIRECTORY PROPERTY VIRELO_TESTS_WATCHED ON)
    cmake_language(DEFER CALL _virelo_watch_tests_now)
  endif()
endfunction()

# The same for the tests that gtest_discover_tests registers when ctest runs.
set(VIRELO_WATCHED_TEST_PROPERTIES)
if(VIRELO_PROCESS_CHECK)
  set(VIRELO_WATCHED_TEST_PROPERTIES ENVIRONMENT "${VIRELO_PROCESS_MARK}" FIXTURES_REQUIRED processes)
endif()

# virelo_add_gtest(<name> SOURCES ... [LIBS ...])
# A native GoogleTest program, registered with ctest as one test per case. More labels come from
# the directory (gtest_discover_tests flattens a list given as a property value).
function(virelo_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS native ${VIRELO_WATCHED_TEST_PROPERTIES})
endfunction()

# virelo_add_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS <dir>])
# With VIRELO_FUZZ (clang) a libFuzzer binary; otherwise the same entry point linked to a
# replay driver that runs the corpus plus generated inputs, registered as a test so the
# target keeps building and its seeds keep passing under the sanitizers.
function(virelo_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(VIRELO_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE virelo_fuzz_replay)
    set(corpus_args)
    if(ARG_CORPUS)
      set(corpus_args ${ARG_CORPUS})
    endif()
    add_test(NAME fuzz.${name} COMMAND ${name} ${corpus_args})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS "native;fuzz")
    virelo_watch_directory_tests()
  endif()
endfunction()
