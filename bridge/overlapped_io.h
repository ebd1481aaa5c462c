#pragma once
// The relay's and the handshake's overlapped calls in one shape: start the operation, wait
// for it or for whatever ends it early, take its result. One that did not finish first is
// cancelled and waited for before AsyncIo returns, so its record and buffer may go away.
// No ResetEvent before a start: starting an overlapped operation resets its event already,
// and under Wine each extra call is a server round trip on the relay's hot path.

#include <optional>

#include "win32_handles.h"

namespace virelo::bridge {

// The two kinds of handle the bridge does overlapped I/O on, each with its own error and
// result calls.
struct PipeIo {
  HANDLE pipe;

  static bool Pending() { return GetLastError() == ERROR_IO_PENDING; }
  HANDLE Handle() const { return pipe; }
  bool Result(OVERLAPPED* op, DWORD* count, BOOL wait) const {
    return GetOverlappedResult(pipe, op, count, wait);
  }
};

struct SocketIo {
  SOCKET socket;

  static bool Pending() { return WSAGetLastError() == WSA_IO_PENDING; }
  HANDLE Handle() const { return reinterpret_cast<HANDLE>(socket); }
  bool Result(OVERLAPPED* op, DWORD* count, BOOL wait) const {
    DWORD flags = 0;
    return WSAGetOverlappedResult(socket, op, count, wait, &flags);
  }
};

// What ends a wait before its operation does: up to two handles (null ones are left out)
// and a deadline on GetTickCount64's clock.
struct Interrupts {
  HANDLE first = nullptr;
  HANDLE second = nullptr;
  ULONGLONG deadline = kNoDeadline;

  static constexpr ULONGLONG kNoDeadline = ~0ULL;
};

// `start(OVERLAPPED*, DWORD* count)` issues the call on `io` and returns whether it finished
// at once (with *count set); otherwise the call's error tells a pending operation from a
// failed one. `event` is the operation's manual-reset event. The count, or nothing when the
// call failed or an interrupt came first.
template <typename Io, typename Start>
std::optional<DWORD> AsyncIo(const Io& io, HANDLE event, const Interrupts& until, Start&& start) {
  OVERLAPPED op{};
  op.hEvent = event;
  DWORD count = 0;
  if (start(&op, &count)) return count;
  if (!Io::Pending()) return std::nullopt;

  HANDLE waits[3] = {event};
  DWORD waitCount = 1;
  for (HANDLE handle : {until.first, until.second}) {
    if (handle) waits[waitCount++] = handle;
  }
  DWORD limit = INFINITE;
  if (until.deadline != Interrupts::kNoDeadline) {
    ULONGLONG now = GetTickCount64();
    limit = now < until.deadline ? static_cast<DWORD>(until.deadline - now) : 0;
  }
  if (WaitForMultipleObjects(waitCount, waits, FALSE, limit) != WAIT_OBJECT_0) {
    CancelIoEx(io.Handle(), &op);
    DWORD ignored = 0;
    io.Result(&op, &ignored, TRUE);
    return std::nullopt;
  }
  if (!io.Result(&op, &count, FALSE)) return std::nullopt;
  return count;
}

}  // namespace virelo::bridge
