#include <cstdio>
#include <cwchar>

#include "fingerprint.h"
#include "pipe_server.h"

// Modes are chosen by the first argument only, compared exactly; the rest are ignored.
int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return RunServePipeMode();
  if (std::wcscmp(argv[1], L"--fingerprint") == 0) return RunFingerprintMode();
  if (std::wcscmp(argv[1], L"--serve-pipe") == 0) return RunServePipeMode();
  std::fputs("Unknown argument.\n", stderr);
  return 1;
}
