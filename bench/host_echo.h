#pragma once
// A stand-in for the host's side of the bridge: a loopback listener that answers the
// handshake ("CONTROL" is held open, "PROXY" connections are echoed), and, for the
// baseline, a plain loopback TCP echo.
//
// With faults on, a PROXY connection whose first four bytes are a fault header (see
// bench_client.cpp) gets that fault after kFaultBytes of echo: "\0FR\0" a reset (RST),
// "\0FH\0" a half-close (no more sending; it still reads to the end). Anything else is
// echoed.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

class EchoHost {
 public:
  // handshake: answer "<ROLE> <token>\n" with "OK\n" first; otherwise echo from byte one.
  EchoHost(bool handshake, std::string token, bool faults = false);
  ~EchoHost();
  uint16_t port() const { return listener_.port(); }
  // The held "CONTROL" connection (closing it ends the bridge's run); -1 before it came.
  int control() const { return control_.load(); }
  void CloseControl();

 private:
  void Serve(virelo::test_support::Fd connection);

  bool handshake_;
  bool faults_;
  std::string token_;
  virelo::test_support::TcpListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> control_{-1};
  std::thread acceptor_;
};
