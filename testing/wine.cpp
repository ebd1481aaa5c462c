#include "wine.h"

#include <cstdlib>
#include <stdexcept>

namespace virelo::test_support {
namespace {

std::string required_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set (run through ctest)");
  return v;
}

}  // namespace

std::string bridge_exe() { return required_env("VIRELO_BRIDGE_EXE"); }

std::string windows_program(const std::string& name) {
  return required_env("VIRELO_WINDOWS_BIN") + "/" + name;
}

SubprocessOptions wine_command(const std::string& program, std::vector<std::string> args) {
  SubprocessOptions o;
  o.argv = {"wine", program};
  for (auto& a : args) o.argv.push_back(std::move(a));
  return o;
}

}  // namespace virelo::test_support
