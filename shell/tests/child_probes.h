#pragma once
// What the tests ask of the host scripts they start: the pid a script wrote, whether that
// process is gone for good, and a service whose every run follows a plan.

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

inline bool goneSoon(pid_t pid) {
  for (int i = 0; i < 400 && !gone(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return gone(pid);
}

// A service whose run number n (from 1) does what line n of `plan` says: "port N" announces N,
// "silent" announces nothing, "exit" ends at once, "orphan" ends at once leaving a child that
// holds its output open for 8 s. Each run writes <dir>/pid-n and its stdin's
// first line to <dir>/token-n, and stays until <dir>/end-n exists or a signal ends it. Other
// runs (the update check) end at once and are counted in <dir>/others.
inline void writePlannedHost(const std::filesystem::path& path, const std::filesystem::path& dir,
                             const std::vector<std::string>& plan) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(dir / "plan");
    for (const auto& line : plan) out << line << "\n";
  }
  std::ofstream(path) << "#!/bin/sh\n"
                      << "D='" << dir.string() << "'\n"
                      << "[ \"$1\" = --token-stdin ] || { echo \"$1\" >> \"$D/others\"; exit 0; }\n"
                      << "n=$(( $(cat \"$D/runs\" 2>/dev/null || echo 0) + 1 ))\n"
                      << "echo $n > \"$D/runs\"\n"
                      << "echo $$ > \"$D/pid-$n.tmp\"; mv \"$D/pid-$n.tmp\" \"$D/pid-$n\"\n"
                      << "IFS= read -r token; printf '%s\\n' \"$token\" > \"$D/token-$n.tmp\"\n"
                      << "mv \"$D/token-$n.tmp\" \"$D/token-$n\"\n"
                      << "plan=$(sed -n \"${n}p\" \"$D/plan\")\n"
                      << "case \"$plan\" in\n"
                      << "  port*) echo \"VIRELO_HOST_PORT=${plan#port }\" ;;\n"
                      << "  exit) exit 3 ;;\n"
                      << "  orphan) sleep 8 & exit 3 ;;\n"
                      << "esac\n"
                      << "while [ ! -e \"$D/end-$n\" ]; do sleep 0.05; done\n";
  chmod(path.c_str(), 0755);
}

// Ends run `n` of a planned host and waits until it is gone.
inline bool endPlannedRun(const std::filesystem::path& dir, int n) {
  const pid_t pid = readPid(dir / ("pid-" + std::to_string(n)));
  std::ofstream(dir / ("end-" + std::to_string(n))) << "now";
  return pid > 0 && goneSoon(pid);
}

}  // namespace virelo::shell::test_support
