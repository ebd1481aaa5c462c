/*
 * Reads program paths from the environment on each call and builds Wine command lines; starting
 * the process is left to the caller.
 */
#include "wine.h"

#include <cstdlib>
#include <stdexcept>

namespace virelo::test_support {
namespace {

std::string requiredEnv(const char* name) {
  const char* v = std::getenv(name);
  // Empty counts as unset; otherwise windowsProgram("a.exe") would return "/a.exe".
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set (run through ctest)");
  return v;
}

}  // namespace

std::string bridgeExe() { return requiredEnv("VIRELO_BRIDGE_EXE"); }

std::string windowsProgram(const std::string& name) {
  return requiredEnv("VIRELO_WINDOWS_BIN") + "/" + name;
}

SubprocessOptions wineCommand(const std::string& program, std::vector<std::string> args) {
  SubprocessOptions o;
  o.argv = {"wine", program};
  // args is this function's own copy, so its strings can be moved out.
  for (auto& a : args) o.argv.push_back(std::move(a));
  return o;
}

}  // namespace virelo::test_support
