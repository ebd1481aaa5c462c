#include <cstdio>
#include <cwchar>
#include <string>

#include "env.h"
#include "exit_codes.h"
#include "fingerprint.h"
#include "launch.h"
#include "pipe_server.h"
#include "registry.h"
#include "registry_entry.h"

// Modes are chosen by the first argument only, compared exactly; the rest are ignored.
int wmain(int argc, wchar_t** argv) {
  using namespace virelo::bridge;
  if (argc < 2) return RunServePipeMode();
  if (std::wcscmp(argv[1], L"--fingerprint") == 0) return RunFingerprintMode();
  if (std::wcscmp(argv[1], L"--serve-pipe") == 0) return RunServePipeMode();
  if (std::wcscmp(argv[1], L"--launch") == 0) return RunLaunchMode();
  if (std::wcscmp(argv[1], L"--ensure-registry") == 0) {
    std::wstring applicationId = GetEnvW(L"_TNT_CLIENT_APPLICATION_ID");
    if (applicationId.empty()) applicationId = kDefaultApplicationId;
    if (!IsApplicationId(applicationId)) {
      std::fputs(kApplicationIdRefused, stderr);
      return ensure_registry_exit::kNotRecorded;
    }
    bool recorded = EnsureGameRegistry(applicationId, GetEnvW(L"VIRELO_GAME_DIR"));
    return recorded ? kExitSuccess : ensure_registry_exit::kNotRecorded;
  }
  std::fputs("Unknown argument.\n", stderr);
  return kExitUnknownArgument;
}
