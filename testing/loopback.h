#pragma once
// Loopback TCP for tests that play the host's side of a connection.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "posix_fd.h"

namespace virelo::test_support {

using Fd = virelo::UniqueFd;

// Listens on 127.0.0.1; port 0 picks a free port.
class TcpListener {
 public:
  explicit TcpListener(uint16_t port = 0);
  uint16_t port() const { return port_; }
  // Accepts one connection; an invalid Fd on time-out.
  Fd accept(std::chrono::milliseconds timeout);
  void close() { fd_.reset(); }

 private:
  Fd fd_;
  uint16_t port_ = 0;
};

Fd connectLoopback(uint16_t port);
bool sendAll(int fd, const std::string& bytes);
// Reads up to and including the first '\n' (or until close / time-out).
std::optional<std::string> recvLine(int fd, std::chrono::milliseconds timeout);
// Reads exactly n bytes; nullopt on close or time-out.
std::optional<std::string> recvExact(int fd, size_t n, std::chrono::milliseconds timeout);
// Reads until the peer closes (or shuts down its side); nullopt on time-out.
std::optional<std::string> recvUntilClose(int fd, std::chrono::milliseconds timeout);
// True when the peer closed within the time-out (any unread bytes are discarded).
bool waitPeerClosed(int fd, std::chrono::milliseconds timeout);
// A port on 127.0.0.1 that nothing listens on right now.
uint16_t unusedPort();

}  // namespace virelo::test_support
