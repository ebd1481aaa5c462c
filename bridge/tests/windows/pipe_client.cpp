// A stand-in game client: opens the named pipe, writes a reproducible payload, then reads
// until the pipe breaks and reports what it read, so a native test can check both ways.
//
//   pipe_client <pipe name> [--send N] [--seed S] [--wait-line] [--no-read]
//
// --wait-line waits for a line on standard input before reading (or, with --no-read,
// before closing). Output lines: "opened", "sent N", "got N" per read, and at the end
// "read <count> <digest> <error>",
// or "open-failed <error>".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <algorithm>
#include <string>

#include "../pattern.h"
#include "pipe_open.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void WaitLine() {
  char line[256];
  if (!std::fgets(line, sizeof line, stdin)) return;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 64;
  std::wstring path = std::wstring(L"\\\\.\\pipe\\") + argv[1];
  unsigned long long sendBytes = 0, seed = 1;
  bool waitLine = false, read = true;
  for (int i = 2; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--send" && i + 1 < argc) sendBytes = std::wcstoull(argv[++i], nullptr, 10);
    else if (a == L"--seed" && i + 1 < argc) seed = std::wcstoull(argv[++i], nullptr, 10);
    else if (a == L"--wait-line") waitLine = true;
    else if (a == L"--no-read") read = false;
    else return 64;
  }

  DWORD openError = 0;
  HANDLE pipe = OpenPipeWaiting(path, 30000, openError);
  if (pipe == INVALID_HANDLE_VALUE) {
    Say("open-failed " + std::to_string(openError));
    return 2;
  }
  Say("opened");

  if (sendBytes) {
    std::string payload = pattern::Bytes(seed, sendBytes);
    std::size_t offset = 0;
    while (offset < payload.size()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(payload.size() - offset, 100000));
      DWORD written = 0;
      if (!WriteFile(pipe, payload.data() + offset, chunk, &written, nullptr) || written == 0)
        break;
      offset += written;
    }
    Say("sent " + std::to_string(offset));
  }

  if (waitLine) WaitLine();
  if (read) {
    pattern::Digest digest;
    static char buffer[65536];
    DWORD error = 0;
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) {
        error = GetLastError();
        break;
      }
      if (got == 0) break;
      digest.Add(buffer, got);
      Say("got " + std::to_string(got));
    }
    Say("read " + digest.Text() + " " + std::to_string(error));
  }
  CloseHandle(pipe);
  return 0;
}
