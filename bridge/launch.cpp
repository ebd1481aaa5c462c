#include "launch.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "env.h"
#include "exit_codes.h"
#include "launch_command.h"
#include "registry.h"
#include "registry_entry.h"
#include "stop_state.h"
#include "win32_handles.h"

namespace virelo::bridge {

int RunLaunchMode() {
  const std::wstring exePath = GetEnvW(L"VIRELO_GAME_EXE");
  const std::wstring gameDir = GetEnvW(L"VIRELO_GAME_DIR");
  std::wstring language = GetEnvW(L"VIRELO_GAME_LANG");
  std::wstring applicationId = GetEnvW(L"_TNT_CLIENT_APPLICATION_ID");
  // The default identifier is for the registry only: the client's environment stays as ours.
  if (applicationId.empty()) applicationId = kDefaultApplicationId;
  if (language.empty()) language = L"0";
  if (exePath.empty() || gameDir.empty()) {
    std::fputs("Missing VIRELO_GAME_EXE or VIRELO_GAME_DIR.\n", stderr);
    return launch_exit::kSettingsMissing;
  }
  // Both shape what is started and where it is recorded: refused before either happens.
  if (!IsGameLanguage(language)) {
    std::fputs(kGameLanguageRefused, stderr);
    return launch_exit::kSettingsRefused;
  }
  if (!IsApplicationId(applicationId)) {
    std::fputs(kApplicationIdRefused, stderr);
    return launch_exit::kSettingsRefused;
  }

  // A refused write must not keep the game from starting.
  (void)EnsureGameRegistry(applicationId, gameDir);

  // CreateProcessW may write into its command line, so it gets a buffer of its own.
  std::wstring commandLine = LaunchCommandLine(exePath, language);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The folder goes in exactly as read; only the registry value is normalised.
  if (!CreateProcessW(exePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      gameDir.c_str(), &startup, &info)) {
    std::fprintf(stderr, "CreateProcessW failed: %lu\n", GetLastError());
    return launch_exit::kClientNotStarted;
  }
  UniqueHandle thread(info.hThread);
  UniqueHandle process(info.hProcess);

  SetGameProcess(process.get());
  SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE);
  WaitForSingleObject(process.get(), INFINITE);
  // Under the handler's lock: once this returns the handler cannot reach the handle, so
  // closing it below is safe.
  ClearGameProcess();

  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process.get(), &exitCode)) exitCode = launch_exit::kClientCodeUnread;
  thread.reset();
  process.reset();
  return static_cast<int>(exitCode);
}

}  // namespace virelo::bridge
