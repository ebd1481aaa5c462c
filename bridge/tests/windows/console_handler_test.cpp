// The console handler against real processes: it ends the game process that launch mode has
// set, with code 1, and once launch mode has cleared it, a later process that may well get
// the same handle value is left alone.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "stop_state.h"
#include "win32_handles.h"

namespace virelo::bridge {

namespace {

// A stand-in that waits until something terminates it, returned once it is up and waiting
// (its report is written): a process ended in the middle of its own start is not what
// launch mode hands the handler, and under load it is a start that is still going on.
UniqueHandle StartHeldClient() {
  static int started = 0;
  std::wstring dir(MAX_PATH, L'\0');
  dir.resize(GetModuleFileNameW(nullptr, dir.data(), MAX_PATH));
  dir = dir.substr(0, dir.find_last_of(L"\\/") + 1);
  const std::wstring exe = dir + L"game_client_standin.exe";
  wchar_t temp[MAX_PATH + 1];
  if (!GetTempPathW(MAX_PATH + 1, temp)) return UniqueHandle();
  const std::wstring report = std::wstring(temp) + L"virelo-console-handler-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++started) + L".txt";
  DeleteFileW(report.c_str());
  SetEnvironmentVariableW(L"VIRELO_STANDIN_HOLD", L"1");
  SetEnvironmentVariableW(L"VIRELO_STANDIN_REPORT", report.c_str());
  std::wstring commandLine = L"\"" + exe + L"\" gf 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    ADD_FAILURE() << "CreateProcessW of stand-in " << started << " failed: " << GetLastError();
    return UniqueHandle();
  }
  CloseHandle(info.hThread);
  UniqueHandle process(info.hProcess);
  const ULONGLONG deadline = GetTickCount64() + 30000;
  while (GetFileAttributesW(report.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (WaitForSingleObject(process.get(), 20) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process.get(), &code);
      ADD_FAILURE() << "stand-in " << started << " ended before it was up: " << code;
      return UniqueHandle();
    }
    if (GetTickCount64() > deadline) {
      ADD_FAILURE() << "stand-in " << started << " not up after 30 s";
      TerminateProcess(process.get(), 99);
      return UniqueHandle();
    }
  }
  DeleteFileW(report.c_str());
  return process;
}

TEST(ConsoleHandler, EndsTheSetGameProcessWithOneAndLeavesOthersAfterClear) {
  UniqueHandle first = StartHeldClient();
  ASSERT_TRUE(first);
  SetGameProcess(first.get());
  EXPECT_TRUE(ConsoleCtrlHandler(CTRL_C_EVENT));
  ASSERT_EQ(WaitForSingleObject(first.get(), 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(first.get(), &code));
  EXPECT_EQ(code, 1u);
  EXPECT_TRUE(StopRequested.load());

  // Launch mode's order: clear, then close. The handle value is then free for reuse.
  ClearGameProcess();
  const HANDLE oldValue = first.get();
  first.reset();
  UniqueHandle second = StartHeldClient();
  ASSERT_TRUE(second);
  if (second.get() != oldValue) GTEST_LOG_(INFO) << "handle value not reused this time";
  EXPECT_TRUE(ConsoleCtrlHandler(CTRL_BREAK_EVENT));
  // The first termination decides the exit code: 42 means the handler did not touch it.
  TerminateProcess(second.get(), 42);
  ASSERT_EQ(WaitForSingleObject(second.get(), 60000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(second.get(), &code));
  EXPECT_EQ(code, 42u) << "the handler ended a process it was not given";
}

}  // namespace

}  // namespace virelo::bridge
