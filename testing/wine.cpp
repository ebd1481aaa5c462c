#include "wine.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace virelo::test_support {
namespace {

std::string requiredEnv(const char* name) {
  const char* v = std::getenv(name);
  // Empty counts as unset; otherwise windowsProgram("a.exe") would return "/a.exe".
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set (run through ctest)");
  return v;
}

// Empty when the file cannot be read. A process that ends while its /proc files are read fails
// the read (ESRCH), and libstdc++'s stream buffer throws on that: the process is gone.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

}  // namespace

std::string bridgeExe() { return requiredEnv("VIRELO_BRIDGE_EXE"); }

std::string windowsProgram(const std::string& name) {
  return requiredEnv("VIRELO_WINDOWS_BIN") + "/" + name;
}

std::string wineLoader() {
#ifdef VIRELO_WINE
  return VIRELO_WINE;
#else
  throw std::runtime_error("built without the Windows programs: no Wine loader");
#endif
}

SubprocessOptions wineCommand(const std::string& program, std::vector<std::string> args) {
  SubprocessOptions o;
  o.argv = {wineLoader(), program};
  for (auto& a : args) o.argv.push_back(std::move(a));
  return o;
}

Wine32 wine32() {
  // Written by scripts/wine-prefix start: "yes", or "no" and the reason on the lines after.
  std::ifstream in(requiredEnv("WINEPREFIX") + "/32-bit-programs");
  Wine32 w;
  std::string verdict;
  if (!std::getline(in, verdict)) return w;
  w.probed = verdict == "yes" || verdict == "no";
  w.runs = verdict == "yes";
  w.why.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  while (!w.why.empty() && w.why.back() == '\n') w.why.pop_back();
  return w;
}

std::string commandOf(pid_t pid) {
  std::string cmdline = readAll("/proc/" + std::to_string(pid) + "/cmdline");
  return cmdline.substr(0, cmdline.find('\0'));
}

std::vector<pid_t> processesWith(const std::string& text) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readAll(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0) continue;
    std::string cmdline = readAll(entry.path() / "cmdline");
    if (cmdline.find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace virelo::test_support
