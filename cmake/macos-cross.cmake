# Cross-builds Virelo.app for macOS from Linux with Debian's clang-19, lld-19 and llvm-19,
# against the macOS SDK folder named by VIRELO_MACOS_SDK (cache or environment).
# Universal (arm64 + x86_64) at the project's deployment target, as a Mac build would be.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20.0)  # Darwin 20 is macOS 11
set(CMAKE_SYSTEM_PROCESSOR arm64)

if(NOT VIRELO_MACOS_SDK AND DEFINED ENV{VIRELO_MACOS_SDK})
  set(VIRELO_MACOS_SDK "$ENV{VIRELO_MACOS_SDK}")
endif()
if(NOT VIRELO_MACOS_SDK)
  # Where scripts/test unpacks ../shared/macos-sdk/sdk.tar.xz.
  get_filename_component(VIRELO_MACOS_SDK "${CMAKE_CURRENT_LIST_DIR}/../build/macos11-sdk" ABSOLUTE)
endif()
if(NOT IS_DIRECTORY "${VIRELO_MACOS_SDK}/usr/include")
  message(FATAL_ERROR "VIRELO_MACOS_SDK must name an unpacked macOS SDK (got '${VIRELO_MACOS_SDK}')")
endif()
set(VIRELO_MACOS_SDK "${VIRELO_MACOS_SDK}" CACHE PATH "The macOS SDK to build against")
# try_compile projects re-read this file; let them see the SDK too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VIRELO_MACOS_SDK)
set(ENV{VIRELO_MACOS_SDK} "${VIRELO_MACOS_SDK}")

set(CMAKE_OSX_SYSROOT "${VIRELO_MACOS_SDK}")
set(CMAKE_OSX_ARCHITECTURES "arm64;x86_64" CACHE STRING "Slices of Virelo.app")

set(_llvm /usr/lib/llvm-19/bin)
foreach(_tool clang clang++ ld64.lld llvm-lipo llvm-libtool-darwin llvm-nm llvm-install-name-tool)
  if(NOT EXISTS ${_llvm}/${_tool})
    message(FATAL_ERROR "${_llvm}/${_tool} is missing: install clang-19, lld-19 and llvm-19")
  endif()
endforeach()
set(CMAKE_C_COMPILER ${_llvm}/clang)
set(CMAKE_CXX_COMPILER ${_llvm}/clang++)
set(CMAKE_OBJCXX_COMPILER ${_llvm}/clang++)
foreach(_lang C CXX OBJCXX)
  set(CMAKE_${_lang}_COMPILER_TARGET arm64-apple-macos)
endforeach()
set(CMAKE_INSTALL_NAME_TOOL ${_llvm}/llvm-install-name-tool)
set(VIRELO_LLVM_NM ${_llvm}/llvm-nm)
set(VIRELO_LLVM_LIPO ${_llvm}/llvm-lipo)

# With two -arch flags the driver compiles and links each slice and joins them with `lipo`,
# which it looks up through -B: give it LLVM's. -fuse-ld=lld finds ld64.lld there too.
set(_driver_tools ${CMAKE_BINARY_DIR}/macos-cross-bin)
file(MAKE_DIRECTORY ${_driver_tools})
file(CREATE_LINK ${VIRELO_LLVM_LIPO} ${_driver_tools}/lipo SYMBOLIC)
file(CREATE_LINK ${_llvm}/ld64.lld ${_driver_tools}/ld64.lld SYMBOLIC)
foreach(_lang C CXX OBJCXX)
  set(CMAKE_${_lang}_FLAGS_INIT "-B${_driver_tools}")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")

# Objects are universal: archive them with the Darwin libtool, which keeps each slice.
set(CMAKE_AR ${_llvm}/llvm-libtool-darwin)
foreach(_lang C CXX OBJCXX)
  set(CMAKE_${_lang}_ARCHIVE_CREATE "<CMAKE_AR> -static -o <TARGET> <OBJECTS>")
  set(CMAKE_${_lang}_ARCHIVE_APPEND "<CMAKE_AR> -static -o <TARGET> <TARGET> <OBJECTS>")
  set(CMAKE_${_lang}_ARCHIVE_FINISH "")
endforeach()

# libSystem and libc++ have no link stubs in the SDK (the app's link makes one), so compiler
# checks cannot link a program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH "${VIRELO_MACOS_SDK}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_FRAMEWORK FIRST)

set(VIRELO_MACOS_CROSS ON)
