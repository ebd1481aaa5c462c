/*
 * Accepts loopback connections on one thread and gives each its own detached thread, which runs
 * the optional handshake, then the optional fault header, then the echo. A control connection
 * leaves that path early: its descriptor moves into an atomic and stays open after its thread
 * ends.
 */
#include "host_echo.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace vt = virelo::test_support;
using namespace std::chrono_literals;

namespace {

constexpr size_t kFaultBytes = 100000;

// Echoes until `limit` bytes went back (or the peer ends); false when the peer ended first.
bool Echo(int fd, size_t limit) {
  char buffer[65536];
  for (size_t echoed = 0; echoed < limit;) {
    // Capping the read keeps the total exact: for 100000 bytes, a full first read of 65536 leaves
    // at most 34464 for the next.
    ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, limit - echoed), 0);
    if (n <= 0) return false;
    for (ssize_t off = 0; off < n;) {
      ssize_t put = ::send(fd, buffer + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
      if (put <= 0) return false;
      off += put;
    }
    echoed += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

EchoHost::EchoHost(bool handshake, std::string token, bool faults)
    : handshake_(handshake), faults_(faults), token_(std::move(token)) {
  acceptor_ = std::thread([this] {
    while (!stop_) {
      // The timeout lets the loop see stop_ without a new connection, so the destructor's join can
      // finish.
      vt::Fd c = listener_.accept(200ms);
      if (c) std::thread(&EchoHost::Serve, this, std::move(c)).detach();
    }
  });
}

EchoHost::~EchoHost() {
  stop_ = true;
  acceptor_.join();
  CloseControl();
}

void EchoHost::CloseControl() {
  // The exchange hands the descriptor to one caller only, so repeated calls close it once.
  int fd = control_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void EchoHost::Serve(vt::Fd c) {
  if (handshake_) {
    auto line = vt::recvLine(c.get(), 60s);
    if (!line) return;
    if (*line != "PROXY " + token_ + "\n" && *line != "CONTROL " + token_ + "\n") {
      vt::sendAll(c.get(), "NO\n");
      return;
    }
    vt::sendAll(c.get(), "OK\n");
    if (line->rfind("CONTROL", 0) == 0) {
      control_ = c.release();  // held until CloseControl
      return;
    }
  }
  if (faults_) {
    auto header = vt::recvExact(c.get(), 4, 60s);
    // The header goes back outside kFaultBytes, so a faulted client can receive up to 100004
    // bytes.
    if (!header || !vt::sendAll(c.get(), *header)) return;
    // The explicit length matters: the literal starts with a zero byte and would otherwise make an
    // empty string.
    if (*header == std::string("\0FR\0", 4)) {
      if (!Echo(c.get(), kFaultBytes)) return;
      linger reset{1, 0};  // close with RST
      setsockopt(c.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      return;
    }
    if (*header == std::string("\0FH\0", 4)) {
      if (!Echo(c.get(), kFaultBytes)) return;
      ::shutdown(c.get(), SHUT_WR);
      vt::waitPeerClosed(c.get(), 60s);
      return;
    }
  }
  Echo(c.get(), SIZE_MAX);
}
