// Game clients one after another, for what each leaves behind in the pipe's server.
//
//   pipe_cycles <pipe name> <count>
//
// Each client opens the pipe (waiting out a moment when it is busy), writes "client <i>\n",
// reads until the pipe breaks and closes. Prints "done <count>" at the end, or
// "open-failed <i> <error>" (exit 2).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 64;
  const std::wstring path = std::wstring(L"\\\\.\\pipe\\") + argv[1];
  const int clients = _wtoi(argv[2]);
  for (int i = 0; i < clients; ++i) {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
      pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
      if (pipe != INVALID_HANDLE_VALUE) break;
      DWORD error = GetLastError();
      if (error != ERROR_PIPE_BUSY || !WaitNamedPipeW(path.c_str(), 20000)) {
        Say("open-failed " + std::to_string(i) + " " + std::to_string(error));
        return 2;
      }
    }
    std::string line = "client " + std::to_string(i) + "\n";
    DWORD done = 0;
    WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
    char buffer[256];
    while (ReadFile(pipe, buffer, sizeof buffer, &done, nullptr) && done > 0) {
    }
    CloseHandle(pipe);
  }
  Say("done " + std::to_string(clients));
  return 0;
}
