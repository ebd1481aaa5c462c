#include <cstdio>
#include <cwchar>
#include <string>

#include "env.h"
#include "fingerprint.h"
#include "launch.h"
#include "registry.h"
#include "registry_entry.h"

// Modes are chosen by the first argument only, compared exactly; the rest are ignored.
int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wcscmp(argv[1], L"--fingerprint") == 0) return RunFingerprintMode();
  if (argc >= 2 && std::wcscmp(argv[1], L"--launch") == 0) return RunLaunchMode();
  if (argc >= 2 && std::wcscmp(argv[1], L"--ensure-registry") == 0) {
    std::wstring applicationId = GetEnvW(L"_TNT_CLIENT_APPLICATION_ID");
    if (applicationId.empty()) applicationId = kDefaultApplicationId;
    return EnsureGameRegistry(applicationId, GetEnvW(L"VIRELO_GAME_DIR")) ? 0 : 2;
  }
  std::fputs("Unknown argument.\n", stderr);
  return 1;
}
