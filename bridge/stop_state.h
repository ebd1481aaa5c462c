#pragma once
// Process-wide stop state, shared by the serve-pipe run, its relays and the launch mode.

#include <windows.h>

#include <atomic>

namespace virelo::bridge {

// Only ever set to true.
extern std::atomic<bool> StopRequested;
// Manual-reset, signalled together with StopRequested; created by the serve-pipe run only.
extern std::atomic<HANDLE> StopEvent;

// The game client while launch mode waits for it. The console handler terminates it from
// its own thread, so both sides go through a lock: the handler never touches a handle that
// launch mode is clearing or has closed.
void SetGameProcess(HANDLE process);
void ClearGameProcess();

BOOL WINAPI ConsoleCtrlHandler(DWORD controlType);

}  // namespace virelo::bridge
