#pragma once
// A child process for tests: argv, environment changes and a working directory in,
// stdin as a pipe we can write and close, stdout and stderr collected by threads.

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace virelo::test_support {

struct ExitStatus {
  int code = -1;   // exit code when the child exited
  int signal = 0;  // signal number when a signal ended it
  bool exited() const { return signal == 0; }
};

struct SubprocessOptions {
  std::vector<std::string> argv;
  // Value set → variable set; nullopt → variable removed from the inherited environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;  // empty: inherit
};

class Subprocess {
 public:
  explicit Subprocess(const SubprocessOptions& options);
  ~Subprocess();  // kills (SIGKILL) and reaps a child still running
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }
  bool writeStdin(const std::string& bytes);
  void closeStdin();
  void signal(int sig);

  // Waits for the child to end; nullopt on time-out (the child keeps running).
  std::optional<ExitStatus> waitFor(std::chrono::milliseconds timeout);
  // Waits for the end of both output streams too, so stdoutText()/stderrText() are complete.
  std::optional<ExitStatus> waitAll(std::chrono::milliseconds timeout);

  std::string stdoutText();
  std::string stderrText();
  // Waits until the collected stdout satisfies pred (or the stream ends / time runs out).
  bool waitStdout(const std::function<bool(const std::string&)>& pred,
                  std::chrono::milliseconds timeout);
  bool waitStdoutContains(const std::string& needle, std::chrono::milliseconds timeout);

 private:
  void drain(int fd, std::string* sink, bool* done);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::optional<ExitStatus> status_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  bool out_done_ = false, err_done_ = false;
  std::atomic<bool> stop_{false};
  std::thread out_thread_, err_thread_;
};

// Runs to completion (or kills at the time-out) and returns status and output.
struct RunResult {
  std::optional<ExitStatus> status;  // nullopt: timed out and killed
  std::string out, err;
};
RunResult run(const SubprocessOptions& options, std::chrono::milliseconds timeout,
              const std::string& stdin_bytes = {});

}  // namespace virelo::test_support
