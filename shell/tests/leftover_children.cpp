// What a test leaves running ends with it. A host that a failed test never ended holds this
// program's standard output and error open, so ctest would wait for it until its own time limit
// instead of reporting the failure.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace virelo::shell::test_support {
namespace {

// Our children that have not ended (zombies are left to whoever reaps them).
std::vector<pid_t> runningChildren() {
  std::vector<pid_t> found;
#ifdef __linux__
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (command) state ppid ...": the command may hold anything, so read after its end.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid == getpid() && state != 'Z') found.push_back(std::stoi(name));
  }
#endif
  return found;
}

std::string commandLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return "?";  // it ended while we read (ESRCH, which libstdc++'s stream buffer throws)
  }
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

class EndLeftoverChildren : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& test) override {
    // A host asked to end at the test's end gets a moment to do so.
    auto left = runningChildren();
    for (int i = 0; i < 40 && !left.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      left = runningChildren();
    }
    for (pid_t pid : left) {
      std::fprintf(stderr, "%s.%s left process %d running, ended it: %s\n", test.test_suite_name(),
                   test.name(), static_cast<int>(pid), commandLine(pid).c_str());
      kill(pid, SIGKILL);
    }
  }
};

[[maybe_unused]] const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EndLeftoverChildren);
  return true;
}();

}  // namespace
}  // namespace virelo::shell::test_support
