#pragma once
// Where the Windows programs are and how a test starts them under Wine. ctest passes the
// locations in the environment (see cmake/VireloWine.cmake).

#include <string>
#include <vector>

#include "subprocess.h"

namespace virelo::test_support {

// Path of VireloBridge.exe (VIRELO_BRIDGE_EXE).
std::string bridgeExe();
// Path of a Windows program built by the cross build (VIRELO_WINDOWS_BIN/<name>).
std::string windowsProgram(const std::string& name);
// Options that run `wine <program> <args...>`; add env changes before starting.
SubprocessOptions wineCommand(const std::string& program, std::vector<std::string> args = {});

}  // namespace virelo::test_support
