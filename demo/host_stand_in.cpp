#include "host_stand_in.h"

#include <random>

#include "show.h"

namespace vt = virelo::test_support;

namespace demo {

HostStandIn::HostStandIn() {
  std::random_device random;
  const char* hex = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token_ += hex[random() % 16];
}

std::optional<vt::Fd> HostStandIn::Accept(const std::string& role, std::chrono::seconds timeout) {
  vt::Fd connection = listener_.accept(timeout);
  if (!connection) {
    Note("host", "no " + role + " connection came");
    return std::nullopt;
  }
  auto request = vt::recvLine(connection.get(), timeout);
  if (!request) return std::nullopt;
  Bytes("host", "<- bridge", *request);
  const bool valid = *request == role + " " + token_ + "\n";
  const std::string reply = valid ? "OK\n" : "NO\n";
  vt::sendAll(connection.get(), reply);
  Bytes("host", "-> bridge", reply);
  if (!valid) return std::nullopt;
  return connection;
}

}  // namespace demo
