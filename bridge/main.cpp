#include <cstdio>
#include <cwchar>
#include <string_view>

#include "pipe_server.h"

// Modes are chosen by the first argument only, compared exactly; the rest are ignored.
int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return RunServePipeMode();
  std::wstring_view mode = argv[1];
  if (mode == L"--serve-pipe") return RunServePipeMode();
  std::fputs("Unknown argument.\n", stderr);
  return 1;
}
