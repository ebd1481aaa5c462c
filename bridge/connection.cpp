#include "connection.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "handshake.h"
#include "overlapped_io.h"
#include "stop_state.h"
#include "write_all.h"

namespace virelo::bridge {

bool ReceiveByte(SOCKET socket, char* byte, HANDLE event, ULONGLONG deadline) {
  if (StopRequested) return false;
  WSABUF slice{1, byte};
  DWORD flags = 0;
  std::optional<DWORD> count =
      AsyncIo(SocketIo{socket}, event, {.first = StopEvent.load(), .deadline = deadline},
              [&](OVERLAPPED* op, DWORD* received) {
                return WSARecv(socket, &slice, 1, received, &flags, op, nullptr) == 0;
              });
  return count.value_or(0) == 1;
}

bool SendAll(SOCKET socket, const char* data, std::size_t size) {
  return WriteAll(
      data, size, [socket](const char* rest, std::size_t left) -> std::optional<std::size_t> {
        int sent = send(socket, rest, static_cast<int>(std::min<std::size_t>(left, INT_MAX)), 0);
        if (sent <= 0) return std::nullopt;
        return static_cast<std::size_t>(sent);
      });
}

UniqueSocket ConnectAuthenticated(std::uint16_t port, const char* role, const ByteString& token,
                                  DWORD replyLimitMs) {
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

  // One byte per receive: whatever follows the line feed belongs to the relay. Overlapped,
  // so that a silent host can neither hold the caller past the limit nor through a stop.
  UniqueHandle received(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!received) return {};
  const ULONGLONG deadline = GetTickCount64() + replyLimitMs;
  ReplyLineReader reader;
  for (;;) {
    char byte;
    if (!ReceiveByte(s.get(), &byte, received.get(), deadline)) return {};
    switch (reader.Feed(byte)) {
      case ReplyLineReader::Step::NeedMore: continue;
      case ReplyLineReader::Step::Accepted: return s;
      case ReplyLineReader::Step::Refused: return {};
    }
  }
}

}  // namespace virelo::bridge
