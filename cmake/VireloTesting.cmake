# Test helpers shared by every folder.

# Python tests run on Debian's interpreter, which has Debian's packages (pytest, aiohttp).
set(VIRELO_PYTEST /usr/bin/python3 -m pytest -q -p no:cacheprovider)

# virelo_add_gtest(<name> SOURCES ... [LIBS ...])
# A native GoogleTest program, registered with ctest as one test per case. More labels come from
# the directory (gtest_discover_tests flattens a list given as a property value).
function(virelo_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS native)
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
  endif()
endfunction()
