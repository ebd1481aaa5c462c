#pragma once
// The game client's way into the pipe, shared by the test programs that play one.
#include <windows.h>

#include <string>

// The pipe opened for reading and writing; while every instance is busy, waits up to `waitMs`
// for one, as often as it takes. INVALID_HANDLE_VALUE and the reason in `error` otherwise.
inline HANDLE OpenPipeWaiting(const std::wstring& path, DWORD waitMs, DWORD& error) {
  for (;;) {
    HANDLE pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return pipe;
    error = GetLastError();
    if (error != ERROR_PIPE_BUSY || !WaitNamedPipeW(path.c_str(), waitMs)) return pipe;
  }
}
