#pragma once
// One pipe client joined to its own "PROXY" connection, bytes copied both ways unchanged.

#include <cstdint>

#include "text.h"
#include "win32_handles.h"
#include "write_all.h"

namespace virelo::bridge {

// Chunk size of each direction, and the pipe instances' buffer size.
constexpr unsigned kRelayChunk = 65536;
// Stack reserved for each relay thread: the chunks live on the heap, the frames are shallow.
constexpr SIZE_T kRelayStackReserve = 256 * 1024;

// Hands `data` to `send(WSABUF*)` until every byte is taken; `send` returns how many bytes
// the call took, or nothing on failure. A send may take part of its slice: the next slice
// starts where it stopped, so the host never gets a byte twice.
template <typename Send>
bool SendChunk(const char* data, DWORD size, Send&& send) {
  return WriteAll(data, size, [&](const char* rest, DWORD left) {
    WSABUF slice{left, const_cast<char*>(rest)};
    return send(&slice);
  });
}

// Body of a detached relay thread; owns the connected instance from the call on.
void ProxyPipeConnection(HANDLE pipe, std::uint16_t port, ByteString token);

}  // namespace virelo::bridge
