# 64-bit Windows programs: the bridge, the tests' programs, the demo's and the benchmarks'.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
