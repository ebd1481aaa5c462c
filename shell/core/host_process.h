#pragma once
// The host executable's runs, in portable POSIX code (macOS and Linux alike).

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "posix_fd.h"

namespace virelo::shell {

inline constexpr double kHostPortTimeoutSeconds = 30.0;
// An unterminated last line is taken only when no more output follows within this time, so a
// write split in two reads is never read as a shorter port.
inline constexpr double kUnterminatedLineGraceSeconds = 0.1;

// A started host process. A thread of its own waits for its end and reaps it at once, so an
// ended host never lingers as a zombie, whoever holds this object.
class HostProcess {
 public:
  explicit HostProcess(pid_t pid);
  // An exit handler set before no longer runs; one that is running is waited for.
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  pid_t pid() const { return pid_; }
  bool isRunning();
  void terminate();  // SIGTERM, no wait; nothing once the process is reaped
  // `handler` runs once the process has ended and been reaped, on the waiting thread (or at once
  // on this one when that already happened).
  void setExitHandler(std::function<void()> handler);

 private:
  struct Shared;
  pid_t pid_;
  std::shared_ptr<Shared> shared_;
};

// The write end of the service's standard input, held open for the shell's whole life.
class HostStdinPipe {
 public:
  explicit HostStdinPipe(UniqueFd writeEnd) : fd_(std::move(writeEnd)) {}
  int fd() const { return fd_.get(); }
  // Writes all of `bytes`; false on any failure, including a reader that is gone (no SIGPIPE).
  bool write(const std::string& bytes);
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

// The places the host executable may be, in order: each folder's VireloHost-x64 and VireloHost,
// then VIRELO_HOST_BINARY when set. The first executable file wins.
std::vector<std::filesystem::path> hostBinaryCandidates(
    const std::vector<std::filesystem::path>& folders);
bool isExecutableFile(const std::filesystem::path& path);
// Whether the path names an application bundle: a folder named "*.app" in any letter case, a
// trailing slash allowed. The same rule on every platform, so hosts behave alike.
bool isApplicationBundle(const std::filesystem::path& path);

struct LaunchError {
  int code = 0;
  std::string description;  // the system's text for `code`
};

// Every run gets the descriptors 0, 1 and 2 and no other, whatever the shell has open.

// The service run: "--token-stdin", stdin and stdout pipes, stderr inherited.
struct ServiceRun {
  std::unique_ptr<HostProcess> process;
  std::unique_ptr<HostStdinPipe> stdinPipe;
  UniqueFd stdoutRead;
};
std::optional<ServiceRun> launchService(const std::filesystem::path& host, LaunchError* error);

// The update check's bounds: a run past either is ended and its output counts for nothing.
inline constexpr double kUpdateCheckTimeoutSeconds = 60.0;
inline constexpr size_t kUpdateCheckOutputLimit = 64 * 1024;

// Runs the host with `args` to its end: stdout collected completely, stderr drained and dropped,
// stdin inherited. nullopt when it cannot be launched, or when it printed more than
// `outputLimit` bytes or had not ended after `timeoutSeconds`; it is then killed and reaped.
std::optional<std::string> runAndCollectOutput(const std::filesystem::path& host,
                                               const std::vector<std::string>& args,
                                               double timeoutSeconds = kUpdateCheckTimeoutSeconds,
                                               size_t outputLimit = kUpdateCheckOutputLimit);

// Starts the host with `args` and the shell's own stdin, stdout and stderr; does not wait.
bool launchDetached(const std::filesystem::path& host, const std::vector<std::string>& args);

// Ends a wait on another thread: once cancel() was called, fd() stays readable.
class WaitCancel {
 public:
  WaitCancel();
  bool valid() const { return bool(read_); }
  int fd() const { return read_.get(); }
  void cancel();  // any thread, any number of times; never blocks

 private:
  UniqueFd read_, write_;
};

// Reads the service's output until a valid port announcement (returns the port) or the end of
// output / the deadline / a readable `cancelFd` (returns 0). Reads never outlast the deadline;
// output that is already there is read before a cancel counts.
int64_t waitForHostPort(int fd, double timeoutSeconds,
                        double graceSeconds = kUnterminatedLineGraceSeconds, int cancelFd = -1);

// Reads and discards the rest of the output on a thread of its own, closing it at its end.
void drainInBackground(UniqueFd fd);

}  // namespace virelo::shell
