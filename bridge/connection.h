#pragma once
// The one kind of connection the bridge makes: loopback TCP to the host's bridge listener,
// authenticated by a request line and accepted by an "OK" reply line.

#include <cstdint>

#include "text.h"
#include "win32_handles.h"

namespace virelo::bridge {

// How long the host may take to answer the request line, per role.
constexpr DWORD kControlReplyLimitMs = 30000;
constexpr DWORD kProxyReplyLimitMs = 10000;

// Blocking, TCP_NODELAY. The connect and the request's send have no time-out; the reply
// must be complete within replyLimitMs of the request's send and is abandoned at once when
// StopEvent is signalled. Invalid on every failure, with nothing left open.
// Needs the socket layer started; keeps no state, so any thread may call it at any time.
UniqueSocket ConnectAuthenticated(std::uint16_t port, const char* role, const ByteString& token,
                                  DWORD replyLimitMs);

// One byte of the reply, or false on close, failure, the deadline (GetTickCount64) or the
// run's stop. A stop wins over bytes that are already there: a reply that arrived with the
// stop must not let the run go on. `event` is a manual-reset event for the receive.
bool ReceiveByte(SOCKET socket, char* byte, HANDLE event, ULONGLONG deadline);

// Sends every byte or fails; false when a send returns 0 or less.
bool SendAll(SOCKET socket, const char* data, std::size_t size);

}  // namespace virelo::bridge
