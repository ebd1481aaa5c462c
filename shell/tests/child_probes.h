#pragma once
// What the tests ask of the host scripts they start: the pid a script wrote, and whether that
// process is gone for good.

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace virelo::shell::test_support {

// The pid a host script wrote to `file`, once it is there (0 when it never came).
inline pid_t readPid(const std::filesystem::path& file) {
  for (int i = 0; i < 400 && !std::filesystem::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// Ended and reaped: not even a zombie is left.
inline bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace virelo::shell::test_support
