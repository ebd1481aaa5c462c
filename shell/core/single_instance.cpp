#include "single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

namespace virelo::shell {
namespace {

using Clock = std::chrono::steady_clock;

// How long a later copy waits for the answer to its request at least: the first copy answers
// from its main loop once it has come forward.
constexpr std::chrono::milliseconds kAnswerTimeout{2000};
constexpr std::chrono::milliseconds kRetryInterval{20};
constexpr size_t kMaxLine = 64;
constexpr std::string_view kRequest = "activate";
// The request with the longest hand-over token, and its line end.
constexpr size_t kMaxRequest = kRequest.size() + 1 + kMaxHandOverToken + 1;
constexpr std::string_view kComingForward = "ok";
constexpr std::string_view kEnding = "ending";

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

// Close-on-exec before anything else can start a process, non-blocking, and quiet on a broken
// connection.
bool prepareSocket(int fd) {
  if (!addDescriptorFlag(fd, FD_CLOEXEC) || !addStatusFlag(fd, O_NONBLOCK)) return false;
#ifdef SO_NOSIGPIPE
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) return false;
#endif
  return true;
}

UniqueFd newSocket() {
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM, 0));
  if (!fd || !prepareSocket(fd.get())) return {};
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

// The whole of `text`, or false. Our lines are far smaller than a socket's buffer, so a full
// buffer means a peer that reads nothing: it is not waited for.
bool sendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = send(fd, text.data(), text.size(), kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(size_t(n));
  }
  return true;
}

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return int(std::clamp<int64_t>(left, 0, 60'000));
}

// Waits for `events` on `fd` until `deadline`; false when the time is up or the wait failed.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int left = millisecondsUntil(deadline);
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

enum class Read { Line, Closed, TimedOut };

// One line from the non-blocking `fd`, waiting until `deadline` at most.
Read readLine(int fd, Clock::time_point deadline, std::string& line) {
  line.clear();
  while (line.size() < kMaxLine) {
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!waitFor(fd, POLLIN, deadline))
        return Clock::now() >= deadline ? Read::TimedOut : Read::Closed;
      continue;
    }
    if (n <= 0) return Read::Closed;
    if (c == '\n') return Read::Line;
    line.push_back(c);
  }
  return Read::Closed;  // no answer of ours is that long
}

// A connection to the copy listening at `address`, made by `deadline`; none when nobody
// listens there now, or nobody takes the connection in time.
UniqueFd connectWithin(const sockaddr_un& address, Clock::time_point deadline) {
  UniqueFd connection = newSocket();
  if (!connection) return {};
  if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return connection;
  // Linux refuses at once (EAGAIN) while the listener's queue is full; other systems may let
  // the connection complete later, as an interrupted one does.
  if ((errno != EINPROGRESS && errno != EINTR) || !waitFor(connection.get(), POLLOUT, deadline))
    return {};
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(connection.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
    return {};
  return connection;
}

enum class Asked { CameForward, Ending, NoAnswer };

// One try: connects, reads the first copy's process id and asks it to come forward. A first
// copy too busy to take the connection or to answer at once is waited for until `deadline`.
Asked askFirstCopy(const sockaddr_un& address, Clock::time_point deadline,
                   const std::function<void(pid_t)>& beforeAsking, const std::string& request,
                   pid_t& firstPid) {
  UniqueFd connection = connectWithin(address, deadline);
  if (!connection || !peerIsSameUser(connection.get())) return Asked::NoAnswer;
  std::string line;
  if (readLine(connection.get(), deadline, line) != Read::Line) return Asked::NoAnswer;
  if (line == kEnding) return Asked::Ending;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
  if (ec != std::errc() || end != line.data() + line.size() || pid <= 0) return Asked::NoAnswer;
  if (beforeAsking) beforeAsking(pid);
  if (!sendAll(connection.get(), request)) return Asked::NoAnswer;
  switch (readLine(connection.get(), std::max(deadline, Clock::now() + kAnswerTimeout), line)) {
    case Read::Line:
      if (line == kComingForward) break;
      return line == kEnding ? Asked::Ending : Asked::NoAnswer;
    // Gone before it answered (it was ending): nothing came forward then.
    case Read::Closed: return Asked::NoAnswer;
    // Too busy to answer in time, but it is there and has the request.
    case Read::TimedOut: break;
  }
  firstPid = pid;
  return Asked::CameForward;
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

bool isHandOverToken(std::string_view token) {
  return !token.empty() && token.size() <= kMaxHandOverToken &&
         std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

bool SingleInstance::forwardToRunningCopy(const std::function<void(pid_t)>& beforeAsking,
                                          std::chrono::milliseconds patience,
                                          const std::string& handOver) {
  const auto folder = usableInstanceFolder(folder_);
  if (!folder) return false;
  const auto socketPath = *folder / (applicationId_ + ".socket");
  sockaddr_un address;
  if (!fillAddress(address, socketPath)) return false;
  UniqueFd lock(open((*folder / (applicationId_ + ".lock")).c_str(),
                     O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return false;
  std::string request(kRequest);
  if (isHandOverToken(handOver)) request += " " + handOver;
  request += "\n";

  // A copy that holds the lock may not listen yet, or may be ending: it answers nothing, hangs
  // up or says so when asked. Either way the lock is free again soon, so keep trying for it.
  auto deadline = Clock::now() + patience;
  bool toldEnding = false;
  for (;;) {
    if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      listen(std::move(lock), socketPath);
      return false;
    }
    // A file system without locks (some network home folders) can never tell the first copy.
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    pid_t pid = 0;
    switch (askFirstCopy(address, deadline, beforeAsking, request, pid)) {
      case Asked::CameForward: firstCopyPid_ = pid; return true;
      case Asked::Ending:
        // Its lock goes with its process: worth waiting for, rather than running beside it.
        if (!toldEnding) deadline = std::max(deadline, Clock::now() + kEndingPatience);
        toldEnding = true;
        break;
      case Asked::NoAnswer: break;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kRetryInterval);
  }
}

void SingleInstance::listen(UniqueFd lock, const std::filesystem::path& socketPath) {
  // A socket left by a copy that crashed is stale: the lock proves it.
  unlink(socketPath.c_str());
  sockaddr_un address;
  UniqueFd listener = newSocket();
  // Without a socket the lock is let go as well, so that a later copy can serve in its place.
  if (!listener || !fillAddress(address, socketPath) ||
      bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 8) != 0)
    return;
  lock_ = std::move(lock);
  listener_ = std::move(listener);
  spare_.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
  socketPath_ = socketPath;
  serving_ = true;
}

SingleInstance::LaterCopy::LaterCopy(UniqueFd fd, std::shared_ptr<size_t> places)
    : fd_(std::move(fd)), deadline_(Clock::now() + kLaterCopyDeadline), places_(std::move(places)) {
  ++*places_;
}

SingleInstance::LaterCopy::~LaterCopy() { --*places_; }

SingleInstance::Accepted SingleInstance::acceptClient() {
  if (!listener_) return {};
  int fd;
  do {
    fd = accept(listener_.get(), nullptr, nullptr);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && spare_) {
    // The connection would stay queued and the listener readable for ever: the spare
    // descriptor makes room to take it and close it, and the caller rests.
    spare_.reset();
    UniqueFd(accept(listener_.get(), nullptr, nullptr));
    spare_.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    return {nullptr, true};
  }
  if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM))
    return {nullptr, true};
  UniqueFd client(fd);
  if (!client || !prepareSocket(client.get()) || !peerIsSameUser(client.get())) return {};
  if (!serving_) {
    sendAll(client.get(), std::string(kEnding) + "\n");
    return {};
  }
  if (*places_ >= kMaxLaterCopies) return {};  // it tries again within its patience
  if (!sendAll(client.get(), std::to_string(getpid()) + "\n")) return {};
  return {std::unique_ptr<LaterCopy>(new LaterCopy(std::move(client), places_)), false};
}

// A later copy sends one request line and goes away; anything else ends the connection.
bool SingleInstance::serveClient(LaterCopy& client,
                                 const std::function<void(const std::string&)>& comeForward) {
  char buffer[kMaxRequest];
  const size_t room = kMaxRequest - client.received_.size();
  const ssize_t n = recv(client.fd(), buffer, room, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (n <= 0) return false;
  client.received_.append(buffer, size_t(n));
  const auto lineEnd = client.received_.find('\n');
  if (lineEnd == std::string::npos) return client.received_.size() < kMaxRequest;
  const std::string_view line = std::string_view(client.received_).substr(0, lineEnd);
  const bool withToken = line.size() > kRequest.size() && line[kRequest.size()] == ' ';
  if (!line.starts_with(kRequest) || (line.size() != kRequest.size() && !withToken)) return false;
  // A malformed token is dropped; the request still stands.
  std::string handOver;
  if (withToken && isHandOverToken(line.substr(kRequest.size() + 1)))
    handOver = line.substr(kRequest.size() + 1);
  if (!serving_) {
    sendAll(client.fd(), std::string(kEnding) + "\n");
    return false;
  }
  comeForward(handOver);
  sendAll(client.fd(), std::string(kComingForward) + "\n");
  return false;
}

void SingleInstance::stopServing() {
  serving_ = false;
  if (!socketPath_.empty()) unlink(socketPath_.c_str());  // still under the lock
  socketPath_.clear();
}

}  // namespace virelo::shell
