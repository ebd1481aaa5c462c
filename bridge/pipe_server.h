#pragma once
// Serve-pipe mode: the game client's named pipe, each client relayed to the host over its
// own "PROXY" connection, for as long as the host keeps the "CONTROL" connection open.

#include <cstdint>
#include <string>

#include "text.h"
#include "win32_handles.h"

namespace virelo::bridge {

// The process exit code: kExitSuccess once the host closed the control connection,
// otherwise one of serve_pipe_exit.
int RunServePipeMode();

// Body of a listener thread; owns `pipe` (created, not yet connected) from the call on.
// Every instance it offers and every relay it starts holds one slot of `relaySlots`.
void PipeListenerWorker(HANDLE pipe, std::wstring pipePath, std::uint16_t port, ByteString token,
                        HANDLE relaySlots);

}  // namespace virelo::bridge
