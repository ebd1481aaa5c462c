#include "connection.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "handshake.h"

bool SendAll(SOCKET socket, const char* data, std::size_t size) {
  std::size_t offset = 0;
  while (offset < size) {
    int chunk = static_cast<int>(std::min<std::size_t>(size - offset, INT_MAX));
    int sent = send(socket, data + offset, chunk, 0);
    if (sent <= 0) return false;
    offset += static_cast<std::size_t>(sent);
  }
  return true;
}

UniqueSocket ConnectAuthenticated(std::uint16_t port, const char* role, const ByteString& token) {
  UniqueSocket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s) return {};

  int one = 1;
  setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};

  ByteString request = BuildRequestLine(role, token);
  if (!SendAll(s.get(), request.data(), request.size())) return {};

  // One byte per receive: whatever follows the line feed belongs to the relay.
  ReplyLineReader reader;
  for (;;) {
    char byte;
    if (recv(s.get(), &byte, 1, 0) <= 0) return {};
    switch (reader.Feed(byte)) {
      case ReplyLineReader::Step::NeedMore: continue;
      case ReplyLineReader::Step::Accepted: return s;
      case ReplyLineReader::Step::Refused: return {};
    }
  }
}
