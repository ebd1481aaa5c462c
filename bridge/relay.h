#pragma once
// One pipe client joined to its own "PROXY" connection, bytes copied both ways unchanged.

#include <cstdint>

#include "text.h"
#include "win32_handles.h"

namespace virelo::bridge {

// Chunk size of each direction, and the pipe instances' buffer size.
constexpr unsigned kRelayChunk = 65536;
// Stack reserved for each relay thread: the chunks live on the heap, the frames are shallow.
constexpr SIZE_T kRelayStackReserve = 256 * 1024;

// Body of a detached relay thread; owns the connected instance from the call on.
void ProxyPipeConnection(HANDLE pipe, std::uint16_t port, ByteString token);

}  // namespace virelo::bridge
