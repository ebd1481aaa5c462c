#include "single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

namespace virelo::shell {
namespace {

using Clock = std::chrono::steady_clock;

// How long one exchange with the first copy may take: it answers from its main loop.
constexpr std::chrono::milliseconds kAnswerTimeout{2000};
constexpr std::chrono::milliseconds kRetryInterval{20};
constexpr size_t kMaxLine = 64;

// macOS has no MSG_NOSIGNAL but a per-socket option; a peer that is gone must never raise
// SIGPIPE in the shell.
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

bool addDescriptorFlag(int fd, int flag) {
  const int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && fcntl(fd, F_SETFD, flags | flag) == 0;
}

bool addStatusFlag(int fd, int flag) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | flag) == 0;
}

// Close-on-exec before anything else can start a process, and quiet on a broken connection.
bool prepareSocket(int fd, bool nonBlocking) {
  if (!addDescriptorFlag(fd, FD_CLOEXEC) || (nonBlocking && !addStatusFlag(fd, O_NONBLOCK)))
    return false;
#ifdef SO_NOSIGPIPE
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return false;
#endif
  return true;
}

UniqueFd newSocket(bool nonBlocking) {
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM, 0));
  if (!fd || !prepareSocket(fd.get(), nonBlocking)) return {};
  return fd;
}

bool peerIsSameUser(int fd) {
#ifdef SO_PEERCRED
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         credentials.uid == geteuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  return getpeereid(fd, &uid, &gid) == 0 && uid == geteuid();
#endif
}

// False when the path does not fit: sun_path has 104 bytes on macOS and 108 on Linux, with the
// terminating NUL.
bool fillAddress(sockaddr_un& address, const std::filesystem::path& path) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool sendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = send(fd, text.data(), text.size(), kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(size_t(n));
  }
  return true;
}

enum class Read { Line, Closed, TimedOut };

// One line from a blocking `fd`, waiting at most `timeout` in all.
Read readLine(int fd, std::chrono::milliseconds timeout, std::string& line) {
  line.clear();
  const auto deadline = Clock::now() + timeout;
  while (line.size() < kMaxLine) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Read::TimedOut;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Read::Closed;
    if (ready == 0) return Read::TimedOut;
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Read::Closed;
    if (c == '\n') return Read::Line;
    line.push_back(c);
  }
  return Read::Closed;  // no answer of ours is that long
}

struct FirstCopy {
  pid_t pid;
  UniqueFd connection;
};

// The copy listening at `address`, with the process id it announced.
std::optional<FirstCopy> reachFirstCopy(const sockaddr_un& address) {
  UniqueFd connection = newSocket(false);
  if (!connection ||
      connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !peerIsSameUser(connection.get()))
    return std::nullopt;
  std::string line;
  if (readLine(connection.get(), kAnswerTimeout, line) != Read::Line) return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
  if (ec != std::errc() || end != line.data() + line.size() || pid <= 0) return std::nullopt;
  return FirstCopy{pid, std::move(connection)};
}

// False only when the first copy is gone before it answered (it was ending): nothing came
// forward then. A first copy too busy to answer in time is still there and has the request.
bool askToComeForward(int connection) {
  if (!sendAll(connection, "activate\n")) return false;
  std::string line;
  return readLine(connection, kAnswerTimeout, line) != Read::Closed;
}

}  // namespace

std::optional<std::filesystem::path> usableInstanceFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::nullopt;
  return folder;
}

SingleInstance::SingleInstance(std::filesystem::path folder, std::string applicationId)
    : folder_(std::move(folder)), applicationId_(std::move(applicationId)) {}

SingleInstance::~SingleInstance() { stopServing(); }

bool SingleInstance::forwardToRunningCopy(const std::function<void(pid_t)>& beforeAsking,
                                          std::chrono::milliseconds patience) {
  const auto folder = usableInstanceFolder(folder_);
  if (!folder) return false;
  const auto socketPath = *folder / (applicationId_ + ".socket");
  sockaddr_un address;
  if (!fillAddress(address, socketPath)) return false;
  UniqueFd lock(open((*folder / (applicationId_ + ".lock")).c_str(),
                     O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return false;

  // A copy that holds the lock may not listen yet, or may be ending: it answers nothing, or
  // hangs up when asked. Either way the lock is free again soon, so keep trying for it.
  const auto deadline = Clock::now() + patience;
  for (;;) {
    if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      listen(std::move(lock), socketPath);
      return false;
    }
    // A file system without locks (some network home folders) can never tell the first copy.
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (auto first = reachFirstCopy(address)) {
      if (beforeAsking) beforeAsking(first->pid);
      if (askToComeForward(first->connection.get())) {
        firstCopyPid_ = first->pid;
        return true;
      }
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kRetryInterval);
  }
}

void SingleInstance::listen(UniqueFd lock, const std::filesystem::path& socketPath) {
  // A socket left by a copy that crashed is stale: the lock proves it.
  unlink(socketPath.c_str());
  sockaddr_un address;
  UniqueFd listener = newSocket(true);
  // Without a socket the lock is let go as well, so that a later copy can serve in its place.
  if (!listener || !fillAddress(address, socketPath) ||
      bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 8) != 0)
    return;
  lock_ = std::move(lock);
  listener_ = std::move(listener);
  socketPath_ = socketPath;
  serving_ = true;
}

UniqueFd SingleInstance::acceptClient() {
  if (!listener_) return {};
  int fd;
  do {
    fd = accept(listener_.get(), nullptr, nullptr);
  } while (fd < 0 && errno == EINTR);
  UniqueFd client(fd);
  if (!client || !serving_ || !prepareSocket(client.get(), true) || !peerIsSameUser(client.get()))
    return {};
  if (!sendAll(client.get(), std::to_string(getpid()) + "\n")) return {};
  return client;
}

// A later copy sends one request line and goes away; anything else ends the connection.
bool SingleInstance::serveClient(int client, const std::function<void()>& comeForward) {
  char buffer[32];
  const ssize_t n = recv(client, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (n > 0 && serving_ && std::string_view(buffer, size_t(n)).starts_with("activate\n")) {
    comeForward();
    sendAll(client, "ok\n");
  }
  return false;
}

void SingleInstance::stopServing() {
  serving_ = false;
  if (!socketPath_.empty()) unlink(socketPath_.c_str());  // still under the lock
  socketPath_.clear();
}

}  // namespace virelo::shell
