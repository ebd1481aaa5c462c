#include "connection.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "handshake.h"
#include "stop_state.h"

namespace {

// One byte, or false on close, failure, the deadline (GetTickCount64) or the run's stop.
// A receive still pending then is cancelled and waited for before its record goes away.
// A stop wins over bytes that are already there.
bool ReceiveByte(SOCKET socket, char* byte, HANDLE event, ULONGLONG deadline) {
  if (StopRequested) return false;
  WSAOVERLAPPED op{};
  op.hEvent = event;
  WSABUF slice{1, byte};
  DWORD count = 0, flags = 0;
  if (WSARecv(socket, &slice, 1, &count, &flags, &op, nullptr) != 0) {
    if (WSAGetLastError() != WSA_IO_PENDING) return false;
    ULONGLONG now = GetTickCount64();
    DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    HANDLE stop = StopEvent.load();
    HANDLE waits[] = {event, stop};
    if (WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, left) != WAIT_OBJECT_0) {
      CancelIoEx(reinterpret_cast<HANDLE>(socket), &op);
      WSAGetOverlappedResult(socket, &op, &count, TRUE, &flags);
      return false;
    }
    if (!WSAGetOverlappedResult(socket, &op, &count, FALSE, &flags)) return false;
  }
  return count == 1;
}

}  // namespace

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
