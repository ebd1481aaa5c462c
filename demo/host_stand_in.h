#pragma once
// The host service's bridge listener, as a stand-in: it accepts the bridge's connections
// on 127.0.0.1, checks each request line against its token and answers the handshake.

#include <chrono>
#include <optional>
#include <string>

#include "loopback.h"

namespace demo {

class HostStandIn {
 public:
  HostStandIn();
  uint16_t port() const { return listener_.port(); }
  const std::string& token() const { return token_; }

  // Accepts the next connection and answers its request line: "OK\n" when it carries
  // `role` and our token, "NO\n" otherwise. The connection, if it was accepted.
  std::optional<virelo::test_support::Fd> Accept(const std::string& role,
                                                 std::chrono::seconds timeout);

 private:
  virelo::test_support::TcpListener listener_;
  std::string token_;
};

}  // namespace demo
