// Game clients one after another, for what each leaves behind in the pipe's server.
//
//   pipe_cycles <pipe name> <count>
//
// Each client opens the pipe (waiting out a moment when it is busy), writes "client <i>\n",
// reads until the pipe breaks and closes. After the first client and after the last it
// prints "server-threads <n>": how many thread handles the process serving the pipe holds.
// Wine reports no handle counts (GetProcessHandleCount gives 0), so each handle value is
// tried with DuplicateHandle and a duplicate that GetThreadId knows is a thread. Other lines:
// "open-failed <i> <error>" (exit 2), "no-server <error>" (exit 3).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "pipe_open.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Handle values are multiples of 4 from 4 up; the bridge holds far fewer than this.
long ThreadHandlesOf(HANDLE process) {
  long threads = 0;
  for (ULONG_PTR value = 4; value < 0x4000; value += 4) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
      continue;
    if (GetThreadId(copy) != 0) ++threads;
    CloseHandle(copy);
  }
  return threads;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 64;
  const std::wstring path = std::wstring(L"\\\\.\\pipe\\") + argv[1];
  const int clients = _wtoi(argv[2]);
  HANDLE server = nullptr;
  for (int i = 0; i < clients; ++i) {
    DWORD error = 0;
    HANDLE pipe = OpenPipeWaiting(path, 20000, error);
    if (pipe == INVALID_HANDLE_VALUE) {
      Say("open-failed " + std::to_string(i) + " " + std::to_string(error));
      return 2;
    }
    if (!server) {
      ULONG pid = 0;
      if (GetNamedPipeServerProcessId(pipe, &pid))
        server = OpenProcess(PROCESS_DUP_HANDLE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
      if (!server) {
        Say("no-server " + std::to_string(GetLastError()));
        return 3;
      }
    }
    std::string line = "client " + std::to_string(i) + "\n";
    DWORD done = 0;
    WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
    char buffer[256];
    while (ReadFile(pipe, buffer, sizeof buffer, &done, nullptr) && done > 0) {
    }
    CloseHandle(pipe);
    if (i == 0 || i == clients - 1) {
      Sleep(300);  // the relay's threads end just after it closed the instance
      Say("server-threads " + std::to_string(ThreadHandlesOf(server)));
    }
  }
  CloseHandle(server);
  Say("done " + std::to_string(clients));
  return 0;
}
