#include "loopback.h"

#include <cerrno>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace virelo::test_support {
namespace {

sockaddr_in loopbackAddress(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

using Clock = std::chrono::steady_clock;

// Waits for readability until the deadline; false on time-out.
bool readable(int fd, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // let the read report it
  }
}

// Linux sets close-on-exec atomically; macOS has neither SOCK_CLOEXEC nor accept4.
int cloexecSocket() {
#ifdef SOCK_CLOEXEC
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s >= 0) fcntl(s, F_SETFD, FD_CLOEXEC);
  return s;
#endif
}

int cloexecAccept(int listener) {
#ifdef __linux__
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#else
  int s = ::accept(listener, nullptr, nullptr);
  if (s >= 0) fcntl(s, F_SETFD, FD_CLOEXEC);
  return s;
#endif
}

// A peer that already closed must give EPIPE, not kill the test: MSG_NOSIGNAL on Linux, a
// socket option on macOS.
ssize_t sendNoSigpipe(int fd, const char* data, size_t size) {
#ifdef MSG_NOSIGNAL
  return ::send(fd, data, size, MSG_NOSIGNAL);
#else
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
  return ::send(fd, data, size, 0);
#endif
}

}  // namespace

TcpListener::TcpListener(uint16_t port) {
  fd_.reset(cloexecSocket());
  if (!fd_) throw std::runtime_error("socket failed");
  int one = 1;
  setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  auto a = loopbackAddress(port);
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd_.get(), 512) != 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t len = sizeof a;
  getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

Fd TcpListener::accept(std::chrono::milliseconds timeout) {
  if (!readable(fd_.get(), Clock::now() + timeout)) return Fd();
  Fd c(cloexecAccept(fd_.get()));
  if (c) {
    int one = 1;
    setsockopt(c.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return c;
}

Fd connectLoopback(uint16_t port) {
  Fd s(cloexecSocket());
  auto a = loopbackAddress(port);
  if (!s || ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
  int one = 1;
  setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

bool sendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = sendNoSigpipe(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> recvLine(int fd, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::string line;
  for (;;) {
    if (!readable(fd, deadline)) return std::nullopt;
    char c;
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
    line.push_back(c);
    if (c == '\n') return line;
  }
}

std::optional<std::string> recvExact(int fd, size_t n, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::string out;
  out.resize(n);
  size_t got = 0;
  while (got < n) {
    if (!readable(fd, deadline)) return std::nullopt;
    ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    got += static_cast<size_t>(r);
  }
  return out;
}

std::optional<std::string> recvUntilClose(int fd, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::string out;
  char buf[65536];
  for (;;) {
    if (!readable(fd, deadline)) return std::nullopt;
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return out;
    out.append(buf, static_cast<size_t>(r));
  }
}

bool waitPeerClosed(int fd, std::chrono::milliseconds timeout) {
  return recvUntilClose(fd, timeout).has_value();
}

uint16_t unusedPort() {
  TcpListener l;
  return l.port();  // closed on return: nothing listens there until someone binds it
}

}  // namespace virelo::test_support
