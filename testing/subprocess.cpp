#include "subprocess.h"

#include "posix_fd.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace virelo::test_support {
namespace {

std::vector<std::string> mergedEnvironment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    if (changes.count(name)) continue;
    out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

// macOS has no pipe2: there the flag follows the pipe, and a child spawned by another thread in
// between could inherit an end (harmless for tests).
bool cloexecPipe(int fds[2]) {
#ifdef __linux__
  return pipe2(fds, O_CLOEXEC) == 0;
#else
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#endif
}

std::vector<char*> cStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Subprocess::Subprocess(const SubprocessOptions& options) {
  // A test writing to a child that already ended must see EPIPE, not die.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (!cloexecPipe(in) || !cloexecPipe(out) || !cloexecPipe(err))
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so a signal meant for the child never reaches ctest.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  auto argv_store = options.argv;
  auto env_store = mergedEnvironment(options.env);
  auto argv = cStrings(argv_store);
  auto envp = cStrings(env_store);
  int rc = posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + options.argv.at(0) + ": " + std::strerror(rc));
  }
  stdin_fd_ = in[1];
  out_thread_ = std::thread([this, fd = out[0]] { drain(fd, &out_, &out_done_); });
  err_thread_ = std::thread([this, fd = err[0]] { drain(fd, &err_, &err_done_); });
}

Subprocess::~Subprocess() {
  closeStdin();
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
  // Grandchildren (wine's own helpers) may hold the pipes; the group kill frees them.
  ::kill(-pid_, SIGKILL);
  stop_ = true;
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
}

void Subprocess::drain(int fd, std::string* sink, bool* done) {
  char buf[65536];
  // Polls so the destructor can stop it: a grandchild (a Wine service, a game client)
  // may hold the write end long after the child itself has ended.
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    if (r == 0 || (r < 0 && errno == EINTR)) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    sink->append(buf, static_cast<size_t>(n));
    cv_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mu_);
  *done = true;
  cv_.notify_all();
}

bool Subprocess::writeStdin(const std::string& bytes) { return writeAll(stdin_fd_, bytes); }

void Subprocess::closeStdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
}

void Subprocess::signal(int sig) {
  if (!status_) ::kill(pid_, sig);
}

std::optional<ExitStatus> Subprocess::waitFor(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      ExitStatus s;
      if (WIFEXITED(st)) s.code = WEXITSTATUS(st);
      else if (WIFSIGNALED(st)) s.signal = WTERMSIG(st);
      status_ = s;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<ExitStatus> Subprocess::waitAll(std::chrono::milliseconds timeout) {
  auto s = waitFor(timeout);
  if (!s) return s;
  // What the child wrote before it ended is already in the pipes; a grandchild that keeps
  // them open must not hold us, so the end of the streams gets a short grace only.
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(1), [&] { return out_done_ && err_done_; });
  return s;
}

std::string Subprocess::stdoutText() {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Subprocess::stderrText() {
  std::lock_guard lock(mu_);
  return err_;
}

bool Subprocess::waitStdout(const std::function<bool(const std::string&)>& pred,
                            std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return pred(out_) || out_done_; });
  return pred(out_);
}

bool Subprocess::waitStdoutContains(const std::string& needle, std::chrono::milliseconds timeout) {
  return waitStdout([&](const std::string& s) { return s.find(needle) != std::string::npos; },
                    timeout);
}

RunResult run(const SubprocessOptions& options, std::chrono::milliseconds timeout,
              const std::string& stdin_bytes) {
  Subprocess p(options);
  if (!stdin_bytes.empty()) p.writeStdin(stdin_bytes);
  p.closeStdin();
  RunResult r;
  r.status = p.waitAll(timeout);
  r.out = p.stdoutText();
  r.err = p.stderrText();
  return r;
}

}  // namespace virelo::test_support
