#include "relay.h"

#include <memory>
#include <new>

#include "connection.h"
#include "overlapped_io.h"
#include "stop_state.h"
#include "threads.h"
#include "write_all.h"

namespace virelo::bridge {

// Every wait of a relay is overlapped and includes the done event and StopEvent, the
// socket's as well as the pipe's: a shutdown() does not wake a receive or send blocked on
// another thread, so a blocking socket call could hold the relay after its client left.
// Each thread runs one operation at a time, so its pipe event also serves its socket.
// The receive stays overlapped although a readiness receive (WSAEventSelect, then recv) was
// tried: it costs as many server round trips unless its event resets itself, and with such an
// event a close that arrives together with the last bytes is never signalled again.

namespace {

std::unique_ptr<char[]> AllocateChunk() {
  return std::unique_ptr<char[]>(new (std::nothrow) char[kRelayChunk]());
}

UniqueHandle CreateManualResetEvent() {
  return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

// Until the operation completes, the other direction ends or the run stops.
Interrupts RelayInterrupts(HANDLE done) { return {.first = done, .second = StopEvent.load()}; }

// Bytes received, 0 when the host closed, the connection broke or the relay is ending.
DWORD Receive(SOCKET socket, char* buffer, HANDLE event, HANDLE done) {
  WSABUF slice{kRelayChunk, buffer};
  DWORD flags = 0;
  return AsyncIo(SocketIo{socket}, event, RelayInterrupts(done),
                 [&](OVERLAPPED* op, DWORD* count) {
                   return WSARecv(socket, &slice, 1, count, &flags, op, nullptr) == 0;
                 })
      .value_or(0);
}

bool SendToHost(SOCKET socket, const char* data, DWORD size, HANDLE event, HANDLE done) {
  return SendChunk(data, size, [&](WSABUF* slice) {
    return AsyncIo(SocketIo{socket}, event, RelayInterrupts(done),
                   [&](OVERLAPPED* op, DWORD* sent) {
                     return WSASend(socket, slice, 1, sent, 0, op, nullptr) == 0;
                   });
  });
}

bool WriteChunk(HANDLE pipe, const char* data, DWORD size, HANDLE event, HANDLE done) {
  return WriteAll(data, size, [&](const char* rest, DWORD left) {
    return AsyncIo(PipeIo{pipe}, event, RelayInterrupts(done), [&](OVERLAPPED* op, DWORD* written) {
      return WriteFile(pipe, rest, left, written, op) != FALSE;
    });
  });
}

// Bytes read, 0 when the client closed, the pipe broke or the relay is ending.
DWORD Read(HANDLE pipe, char* buffer, HANDLE event, HANDLE done) {
  return AsyncIo(PipeIo{pipe}, event, RelayInterrupts(done),
                 [&](OVERLAPPED* op, DWORD* count) {
                   return ReadFile(pipe, buffer, kRelayChunk, count, op) != FALSE;
                 })
      .value_or(0);
}

void SocketToPipe(SOCKET socket, HANDLE pipe, HANDLE event, HANDLE done) {
  if (auto buffer = AllocateChunk()) {
    while (!StopRequested) {
      DWORD received = Receive(socket, buffer.get(), event, done);
      if (received == 0 || !WriteChunk(pipe, buffer.get(), received, event, done)) break;
    }
  }
  SetEvent(done);
  shutdown(socket, SD_BOTH);
}

void PipeToSocket(HANDLE pipe, SOCKET socket, HANDLE event, HANDLE done) {
  auto buffer = AllocateChunk();
  if (!buffer) return;
  while (!StopRequested) {
    DWORD count = Read(pipe, buffer.get(), event, done);
    if (count == 0 || !SendToHost(socket, buffer.get(), count, event, done)) return;
  }
}

}  // namespace

void ProxyPipeConnection(HANDLE pipeHandle, std::uint16_t port, ByteString token) {
  UniqueFileHandle pipe(pipeHandle);
  UniqueSocket socket = ConnectAuthenticated(port, "PROXY", token, kProxyReplyLimitMs);
  if (!socket) {
    DisconnectNamedPipe(pipe.get());
    return;
  }

  UniqueHandle done = CreateManualResetEvent();
  UniqueHandle readEvent = CreateManualResetEvent();
  UniqueHandle writeEvent = CreateManualResetEvent();
  UniqueHandle socketToPipe;
  if (done && readEvent && writeEvent) {
    socketToPipe = StartThread([s = socket.get(), p = pipe.get(), w = writeEvent.get(),
                                d = done.get()] { SocketToPipe(s, p, w, d); },
                               kRelayStackReserve);
    // Without the other direction there is no relay: end at once, with nothing to join.
    if (socketToPipe) PipeToSocket(pipe.get(), socket.get(), readEvent.get(), done.get());
  }

  if (done) SetEvent(done.get());
  shutdown(socket.get(), SD_BOTH);
  if (socketToPipe) WaitForSingleObject(socketToPipe.get(), INFINITE);
  socket.reset();
  writeEvent.reset();
  readEvent.reset();
  done.reset();
  // Closed without DisconnectNamedPipe: a disconnect would throw away an answer the host
  // already gave that the client has not read yet. Closing our end leaves those bytes
  // readable; after them the client sees the broken pipe.
  pipe.reset();
}

}  // namespace virelo::bridge
