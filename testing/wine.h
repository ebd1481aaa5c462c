#pragma once
// Where the Windows programs are and how a test starts them under Wine. ctest passes the
// locations in the environment (see cmake/VireloWine.cmake).

#include <sys/types.h>

#include <string>
#include <vector>

#include "subprocess.h"

namespace virelo::test_support {

// Path of VireloBridge.exe (VIRELO_BRIDGE_EXE).
std::string bridgeExe();
// Path of a Windows program built by the cross build (VIRELO_WINDOWS_BIN/<name>).
std::string windowsProgram(const std::string& name);
// What starts a Windows program: Wine's 64-bit loader, in the very process started.
std::string wineLoader();
// Options that run <program> <args...> under Wine; add env changes before starting.
SubprocessOptions wineCommand(const std::string& program, std::vector<std::string> args = {});

// Whether 32-bit programs run in this run's prefix, as its start found by running one.
struct Wine32 {
  bool probed = false;  // false: the prefix's start did not say (no probe ran)
  bool runs = false;
  std::string why;      // when probed and !runs: the prefix start's reason
};
Wine32 wine32();

// The first word of the process's command line (Wine puts the Windows program's path there);
// empty when the process is gone.
std::string commandOf(pid_t pid);
// Live processes (zombies left out) whose command line contains `text`.
std::vector<pid_t> processesWith(const std::string& text);

}  // namespace virelo::test_support
