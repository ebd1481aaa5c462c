#include "stop_state.h"

#include <mutex>

#include "exit_codes.h"

namespace virelo::bridge {

std::atomic<bool> StopRequested{false};
std::atomic<HANDLE> StopEvent{nullptr};

namespace {
std::mutex gameProcessLock;
HANDLE GameProcess = nullptr;
}  // namespace

void SetGameProcess(HANDLE process) {
  std::lock_guard lock(gameProcessLock);
  GameProcess = process;
}

void ClearGameProcess() {
  std::lock_guard lock(gameProcessLock);
  GameProcess = nullptr;
}

BOOL WINAPI ConsoleCtrlHandler(DWORD) {
  StopRequested = true;
  if (HANDLE event = StopEvent.load()) SetEvent(event);
  std::lock_guard lock(gameProcessLock);
  if (GameProcess) TerminateProcess(GameProcess, launch_exit::kClientInterrupted);
  return TRUE;
}

}  // namespace virelo::bridge
