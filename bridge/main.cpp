#include <cstdio>
#include <cwchar>

// Modes are chosen by the first argument only, compared exactly; the rest are ignored.
int wmain(int argc, wchar_t** argv) {
  (void)argc;
  (void)argv;
  std::fputs("Unknown argument.\n", stderr);
  return 1;
}
