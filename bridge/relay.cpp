#include "relay.h"

#include <memory>
#include <new>

#include "connection.h"
#include "stop_state.h"
#include "threads.h"

// Every wait of a relay is overlapped and includes the done event and StopEvent, the
// socket's as well as the pipe's: a shutdown() does not wake a receive or send blocked on
// another thread, so a blocking socket call could hold the relay after its client left.
// Each thread runs one operation at a time, so its pipe event also serves its socket.
// No ResetEvent before an operation: starting an overlapped operation resets its event
// already, and under Wine each extra call is a server round trip on the relay's hot path.
// The receive stays overlapped although a readiness receive (WSAEventSelect, then recv) was
// tried: it costs as many server round trips unless its event resets itself, and with such an
// event a close that arrives together with the last bytes is never signalled again.

namespace {

std::unique_ptr<char[]> AllocateChunk() { return std::unique_ptr<char[]>(new (std::nothrow) char[kRelayChunk]()); }

UniqueHandle CreateManualResetEvent() { return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

// Waits for the operation, the other direction's end or the run's stop, whichever comes
// first. Unless the operation came first, exactly this operation is cancelled and waited
// for, so its record and buffer may go away afterwards.
bool OperationCompleted(HANDLE file, OVERLAPPED* op, HANDLE done) {
  HANDLE waits[] = {op->hEvent, done, StopEvent.load()};
  if (WaitForMultipleObjects(3, waits, FALSE, INFINITE) == WAIT_OBJECT_0) return true;
  CancelIoEx(file, op);
  DWORD ignored = 0;
  GetOverlappedResult(file, op, &ignored, TRUE);
  return false;
}

bool PipeCompleted(HANDLE pipe, OVERLAPPED* op, HANDLE done, DWORD* count) {
  return OperationCompleted(pipe, op, done) && GetOverlappedResult(pipe, op, count, FALSE);
}

bool SocketCompleted(SOCKET socket, WSAOVERLAPPED* op, HANDLE done, DWORD* count) {
  DWORD flags = 0;
  return OperationCompleted(reinterpret_cast<HANDLE>(socket), op, done) &&
         WSAGetOverlappedResult(socket, op, count, FALSE, &flags);
}

// Bytes received, 0 when the host closed, the connection broke or the relay is ending.
DWORD Receive(SOCKET socket, char* buffer, HANDLE event, HANDLE done) {
  WSAOVERLAPPED op{};
  op.hEvent = event;
  WSABUF slice{kRelayChunk, buffer};
  DWORD count = 0, flags = 0;
  if (WSARecv(socket, &slice, 1, &count, &flags, &op, nullptr) != 0) {
    if (WSAGetLastError() != WSA_IO_PENDING) return 0;
    if (!SocketCompleted(socket, &op, done, &count)) return 0;
  }
  return count;
}

bool SendChunk(SOCKET socket, const char* data, DWORD size, HANDLE event, HANDLE done) {
  DWORD offset = 0;
  while (offset < size) {
    WSAOVERLAPPED op{};
    op.hEvent = event;
    WSABUF slice{size - offset, const_cast<char*>(data + offset)};
    DWORD sent = 0;
    if (WSASend(socket, &slice, 1, &sent, 0, &op, nullptr) != 0) {
      if (WSAGetLastError() != WSA_IO_PENDING) return false;
      if (!SocketCompleted(socket, &op, done, &sent)) return false;
    }
    if (sent == 0) return false;
    offset += sent;
  }
  return true;
}

// Writes one received chunk into the pipe, continuing after short writes.
bool WriteChunk(HANDLE pipe, const char* data, DWORD size, HANDLE event, HANDLE done) {
  DWORD offset = 0;
  while (offset < size) {
    OVERLAPPED op{};
    op.hEvent = event;
    DWORD written = 0;
    if (!WriteFile(pipe, data + offset, size - offset, &written, &op)) {
      if (GetLastError() != ERROR_IO_PENDING) return false;
      if (!PipeCompleted(pipe, &op, done, &written)) return false;
    }
    if (written == 0) return false;
    offset += written;
  }
  return true;
}

// Bytes read, 0 when the client closed, the pipe broke or the relay is ending.
DWORD Read(HANDLE pipe, char* buffer, HANDLE event, HANDLE done) {
  OVERLAPPED op{};
  op.hEvent = event;
  DWORD count = 0;
  if (!ReadFile(pipe, buffer, kRelayChunk, &count, &op)) {
    if (GetLastError() != ERROR_IO_PENDING) return 0;
    if (!PipeCompleted(pipe, &op, done, &count)) return 0;
  }
  return count;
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
    if (count == 0 || !SendChunk(socket, buffer.get(), count, event, done)) return;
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
    socketToPipe = StartThread([s = socket.get(), p = pipe.get(), w = writeEvent.get(), d = done.get()] {
      SocketToPipe(s, p, w, d);
    }, kRelayStackReserve);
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
