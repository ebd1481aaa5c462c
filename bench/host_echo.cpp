#include "host_echo.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace vt = virelo::testing;
using namespace std::chrono_literals;

EchoHost::EchoHost(bool handshake, std::string token)
    : handshake_(handshake), token_(std::move(token)) {
  acceptor_ = std::thread([this] {
    while (!stop_) {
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
  int fd = control_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void EchoHost::Serve(vt::Fd c) {
  if (handshake_) {
    auto line = vt::recv_line(c.get(), 60s);
    if (!line) return;
    if (*line != "PROXY " + token_ + "\n" && *line != "CONTROL " + token_ + "\n") {
      vt::send_all(c.get(), "NO\n");
      return;
    }
    vt::send_all(c.get(), "OK\n");
    if (line->rfind("CONTROL", 0) == 0) {
      control_ = c.release();  // held until CloseControl
      return;
    }
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(c.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return;
    for (ssize_t off = 0; off < n;) {
      ssize_t put = ::send(c.get(), buffer + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
      if (put <= 0) return;
      off += put;
    }
  }
}
