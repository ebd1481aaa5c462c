#pragma once
// The one kind of connection the bridge makes: loopback TCP to the host's bridge listener,
// authenticated by a request line and accepted by an "OK" reply line.

#include <cstdint>

#include "text.h"
#include "win32_handles.h"

// Blocking, TCP_NODELAY, no time-outs. Invalid on every failure, with nothing left open.
// Needs the socket layer started; keeps no state, so any thread may call it at any time.
UniqueSocket ConnectAuthenticated(std::uint16_t port, const char* role, const ByteString& token);

// Sends every byte or fails; false when a send returns 0 or less.
bool SendAll(SOCKET socket, const char* data, std::size_t size);
