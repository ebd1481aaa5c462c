#include "host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "host_output.h"

extern char** environ;

namespace virelo::shell {
namespace {

using Clock = std::chrono::steady_clock;

struct PipeFds {
  UniqueFd read, write;
};

std::optional<PipeFds> makePipe() {
  int fds[2];
#ifdef __linux__
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
#else
  if (pipe(fds) != 0) return std::nullopt;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  return PipeFds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define VIRELO_HAVE_ADDCLOSEFROM_NP 1
#endif

class SpawnAttr {
 public:
  // The host starts with default signal handling and an empty mask, whatever the shell set up.
  SpawnAttr() {
    posix_spawnattr_init(&attr_);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;  // only what the file actions name survives the exec
#endif
    posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// What the run's descriptors 0, 1 and 2 are: a descriptor of ours, or -1 for the shell's own.
struct StdStreams {
  int in = -1, out = -1, err = -1;
};

// The run gets 0, 1 and 2 and nothing else: libcurl's internal sockets and whatever the shell
// itself inherited without close-on-exec must not reach the host, nor the update run that
// outlives the shell. 0 or the errno of the failed launch.
int spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
          const StdStreams& streams, pid_t* pid) {
  std::string path = program.string();
  std::vector<char*> argv;
  argv.push_back(path.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  FileActions actions;
  const int wanted[3] = {streams.in, streams.out, streams.err};
  for (int target = 0; target < 3; ++target) {
    if (wanted[target] >= 0) {
      if (int rc = posix_spawn_file_actions_adddup2(actions.get(), wanted[target], target))
        return rc;
    } else {
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
      if (int rc = posix_spawn_file_actions_addinherit_np(actions.get(), target)) return rc;
#endif
    }
  }
#ifdef VIRELO_HAVE_ADDCLOSEFROM_NP
  if (int rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3)) return rc;
#endif
  SpawnAttr attr;
  return posix_spawn(pid, path.c_str(), actions.get(), attr.get(), argv.data(), environ);
}

void reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

double secondsUntil(Clock::time_point t) {
  return std::chrono::duration<double>(t - Clock::now()).count();
}

enum class Readiness { Readable, TimedOut, Cancelled };

// Waits until `fd` is readable, `seconds` passed or `cancelFd` (when >= 0) is readable.
Readiness waitReadable(int fd, double seconds, int cancelFd = -1) {
  if (seconds <= 0) return Readiness::TimedOut;
  pollfd p[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};  // poll skips a negative descriptor
  // Rounded up: a wait that ends early would be taken for the deadline.
  int ms = static_cast<int>(std::ceil(seconds * 1000.0));
  for (;;) {
    int r = poll(p, 2, ms);
    if (r > 0) return p[0].revents ? Readiness::Readable : Readiness::Cancelled;
    if (r == 0) return Readiness::TimedOut;
    if (errno != EINTR) return Readiness::Readable;  // let the read report it
  }
}

}  // namespace

struct HostProcess::Shared {
  std::mutex mu;
  bool reaped = false;
  std::function<void()> onExit;
  // The handler taken out to run: its owner must not go away under it.
  bool handlerRunning = false;
  std::thread::id waiter;
  std::condition_variable handlerDone;

  // Under mu, so that a signal never reaches a pid the system may already have given away.
  void reapLocked(pid_t pid) {
    if (reaped) return;
    pid_t r;
    while ((r = waitpid(pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == pid || (r < 0 && errno == ECHILD)) reaped = true;
  }
};

HostProcess::HostProcess(pid_t pid) : pid_(pid), shared_(std::make_shared<Shared>()) {
  try {
    std::thread([pid, shared = shared_] {
      // Waits without reaping: the pid stays ours until reaped under the lock below.
      siginfo_t info;
      while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
             errno == EINTR) {
      }
      std::function<void()> onExit;
      {
        std::lock_guard lock(shared->mu);
        shared->reapLocked(pid);
        onExit = std::move(shared->onExit);
        shared->onExit = nullptr;
        shared->handlerRunning = bool(onExit);
        shared->waiter = std::this_thread::get_id();
      }
      if (!onExit) return;
      onExit();
      onExit = nullptr;  // what it holds goes before its owner may
      std::lock_guard lock(shared->mu);
      shared->handlerRunning = false;
      shared->handlerDone.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread: isRunning still reaps, only the exit handler never runs.
  }
}

HostProcess::~HostProcess() {
  std::unique_lock lock(shared_->mu);
  shared_->onExit = nullptr;
  // A handler already running may use what this process's owner owns (its platform, say); wait
  // for it, unless it is the handler itself that lets go of the process.
  if (shared_->waiter != std::this_thread::get_id())
    shared_->handlerDone.wait(lock, [this] { return !shared_->handlerRunning; });
}

bool HostProcess::isRunning() {
  std::lock_guard lock(shared_->mu);
  shared_->reapLocked(pid_);
  return !shared_->reaped;
}

void HostProcess::terminate() {
  std::lock_guard lock(shared_->mu);
  if (!shared_->reaped) kill(pid_, SIGTERM);
}

void HostProcess::setExitHandler(std::function<void()> handler) {
  {
    std::lock_guard lock(shared_->mu);
    if (!shared_->reaped) {
      shared_->onExit = std::move(handler);
      return;
    }
  }
  if (handler) handler();
}

// A host that already exited must not take the shell down with SIGPIPE.
bool HostStdinPipe::write(const std::string& bytes) {
  if (!fd_) return false;
#ifdef F_SETNOSIGPIPE
  fcntl(fd_.get(), F_SETNOSIGPIPE, 1);
  return writeAll(fd_.get(), bytes);
#else
  // Block SIGPIPE on this thread for the write and consume the one the write raised.
  sigset_t pipeOnly, previous, pendingBefore;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigpending(&pendingBefore);
  const bool alreadyPending = sigismember(&pendingBefore, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  const bool ok = writeAll(fd_.get(), bytes);
  if (!ok && errno == EPIPE && !alreadyPending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
#endif
}

std::vector<std::filesystem::path> hostBinaryCandidates(
    const std::vector<std::filesystem::path>& folders) {
  std::vector<std::filesystem::path> candidates;
  for (const auto& folder : folders)
    for (const char* name : {"VireloHost-x64", "VireloHost"}) candidates.push_back(folder / name);
  if (const char* env = std::getenv("VIRELO_HOST_BINARY"); env && *env) {
    std::error_code ec;
    candidates.push_back(std::filesystem::absolute(env, ec));
  }
  return candidates;
}

bool isApplicationBundle(const std::filesystem::path& path) {
  std::filesystem::path name = path.lexically_normal();
  if (!name.has_filename()) name = name.parent_path();  // a trailing slash
  std::string extension = name.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".app";
}

bool isExecutableFile(const std::filesystem::path& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return access(path.c_str(), X_OK) == 0;
}

std::optional<ServiceRun> launchService(const std::filesystem::path& host, LaunchError* error) {
  auto fail = [&](int code) -> std::optional<ServiceRun> {
    if (error) *error = LaunchError{code, std::strerror(code)};
    return std::nullopt;
  };
  auto in = makePipe();
  if (!in) return fail(errno);
  auto out = makePipe();
  if (!out) return fail(errno);
  pid_t pid;
  if (int rc = spawn(host, {"--token-stdin"}, {in->read.get(), out->write.get(), -1}, &pid);
      rc != 0)
    return fail(rc);
  return ServiceRun{std::make_unique<HostProcess>(pid),
                    std::make_unique<HostStdinPipe>(std::move(in->write)), std::move(out->read)};
}

std::optional<std::string> runAndCollectOutput(const std::filesystem::path& host,
                                               const std::vector<std::string>& args,
                                               double timeoutSeconds, size_t outputLimit) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeoutSeconds));
  auto out = makePipe();
  if (!out) return std::nullopt;
  auto err = makePipe();
  if (!err) return std::nullopt;
  pid_t pid;
  if (spawn(host, args, {-1, out->write.get(), err->write.get()}, &pid) != 0) return std::nullopt;
  out->write.reset();
  err->write.reset();
  auto giveUp = [pid]() -> std::optional<std::string> {
    kill(pid, SIGKILL);
    reap(pid);
    return std::nullopt;
  };

  // Both streams are read together so a chatty stderr can never block the host.
  std::string collected;
  pollfd fds[2] = {{out->read.get(), POLLIN, 0}, {err->read.get(), POLLIN, 0}};
  char buf[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const double remaining = secondsUntil(deadline);
    if (remaining <= 0) return giveUp();
    const int r = poll(fds, 2, static_cast<int>(std::ceil(remaining * 1000.0)));
    if (r < 0 && errno != EINTR) return giveUp();
    if (r <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[k].fd = -1;  // poll skips negative descriptors
        continue;
      }
      if (k != 0) continue;
      if (collected.size() + static_cast<size_t>(n) > outputLimit) return giveUp();
      collected.append(buf, static_cast<size_t>(n));
    }
  }
  // Its output has ended; the process itself gets what is left of the time.
  for (auto pause = std::chrono::milliseconds(1);;
       pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return collected;
    if (secondsUntil(deadline) <= 0) return giveUp();
    std::this_thread::sleep_for(pause);
  }
}

bool launchDetached(const std::filesystem::path& host, const std::vector<std::string>& args) {
  pid_t pid;
  if (spawn(host, args, {}, &pid) != 0) return false;
  // Nobody waits for it: the shell is about to quit and the run outlives it.
  return true;
}

int64_t waitForHostPort(int fd, double timeoutSeconds, double graceSeconds, int cancelFd) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeoutSeconds));
  HostOutputLines lines;
  bool pendingUnchecked = false;  // an unterminated last line that no grace period has judged
  char buf[4096];
  // What is left when no more output comes: the last line as it stands.
  auto lastLine = [&lines]() -> int64_t {
    if (auto line = lines.pendingLine())
      if (auto port = parsePortAnnouncement(*line)) return *port;
    return 0;
  };
  for (;;) {
    const double remaining = secondsUntil(deadline);
    if (remaining <= 0) return 0;
    const bool graceWait = pendingUnchecked && graceSeconds < remaining;
    const Readiness ready = waitReadable(fd, graceWait ? graceSeconds : remaining, cancelFd);
    if (ready == Readiness::Cancelled) return lastLine();
    if (ready == Readiness::TimedOut) {
      if (!graceWait) return 0;
      pendingUnchecked = false;
      if (const int64_t port = lastLine()) return port;
      continue;
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return lastLine();
    lines.append(std::string_view(buf, static_cast<size_t>(n)));
    while (auto line = lines.nextLine())
      if (auto port = parsePortAnnouncement(*line)) return *port;
    pendingUnchecked = lines.hasPending();
  }
}

WaitCancel::WaitCancel() {
  if (auto fds = makePipe()) {
    // A cancel must never block, however often it comes.
    fcntl(fds->write.get(), F_SETFL, fcntl(fds->write.get(), F_GETFL) | O_NONBLOCK);
    read_ = std::move(fds->read);
    write_ = std::move(fds->write);
  }
}

void WaitCancel::cancel() {
  const char byte = 1;
  while (write_ && ::write(write_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
}

void drainInBackground(UniqueFd fd) {
  std::thread([fd = std::move(fd)]() {
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
  }).detach();
}

}  // namespace virelo::shell
