#include <cstdio>
#include <cwchar>

#include "fingerprint.h"

// Modes are chosen by the first argument only, compared exactly; the rest are ignored.
int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wcscmp(argv[1], L"--fingerprint") == 0) return RunFingerprintMode();
  std::fputs("Unknown argument.\n", stderr);
  return 1;
}
