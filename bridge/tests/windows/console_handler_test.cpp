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

// A stand-in that waits until something terminates it.
UniqueHandle StartHeldClient() {
  std::wstring exe(MAX_PATH, L'\0');
  exe.resize(GetModuleFileNameW(nullptr, exe.data(), MAX_PATH));
  exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"game_client_standin.exe";
  SetEnvironmentVariableW(L"VIRELO_STANDIN_HOLD", L"1");
  SetEnvironmentVariableW(L"VIRELO_STANDIN_REPORT", nullptr);
  std::wstring commandLine = L"\"" + exe + L"\" gf 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info))
    return UniqueHandle();
  CloseHandle(info.hThread);
  return UniqueHandle(info.hProcess);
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
