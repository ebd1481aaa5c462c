// Many game clients in one process, for the bridge's relay cap.
//
//   pipe_crowd <pipe name> <first> <more>
//
// Opens <first> clients one after another (waiting out a pipe that is busy for a moment
// while the server offers its next instance), writes "client <i>\n" on each and keeps all
// open; then prints "opened <first>". Then <more> clients try at once, each on its own
// thread: "busy <i>" the first time the pipe is busy, "opened <i>" once in (it writes its
// line too), then "ended <i>" when its pipe breaks. An open that fails otherwise prints
// "open-failed <i> <error>". Ends when the last of the <more> has ended.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring path;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());  // one call per line: the threads' lines stay whole
  std::fflush(stdout);
}

HANDLE Open(int i, bool sayBusy, DWORD waitMs) {
  bool saidBusy = false;
  for (;;) {
    HANDLE pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      std::string line = "client " + std::to_string(i) + "\n";
      DWORD written = 0;
      WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
      return pipe;
    }
    DWORD error = GetLastError();
    if (error == ERROR_PIPE_BUSY && sayBusy && !saidBusy) {
      Say("busy " + std::to_string(i));
      saidBusy = true;
    }
    if (error == ERROR_PIPE_BUSY && !WaitNamedPipeW(path.c_str(), waitMs)) error = GetLastError();
    if (error != ERROR_PIPE_BUSY) {
      Say("open-failed " + std::to_string(i) + " " + std::to_string(error));
      return INVALID_HANDLE_VALUE;
    }
  }
}

DWORD WINAPI Latecomer(void* context) {
  int i = static_cast<int>(reinterpret_cast<INT_PTR>(context));
  HANDLE pipe = Open(i, true, 120000);
  if (pipe == INVALID_HANDLE_VALUE) return 1;
  Say("opened " + std::to_string(i));
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  Say("ended " + std::to_string(i));
  CloseHandle(pipe);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 64;
  path = std::wstring(L"\\\\.\\pipe\\") + argv[1];
  int first = _wtoi(argv[2]), more = _wtoi(argv[3]);

  std::vector<HANDLE> held;
  for (int i = 0; i < first; ++i) {
    HANDLE pipe = Open(i, false, 30000);
    if (pipe == INVALID_HANDLE_VALUE) return 2;
    held.push_back(pipe);
  }
  Say("opened " + std::to_string(first));

  std::vector<HANDLE> threads;
  for (int i = first; i < first + more; ++i)
    threads.push_back(CreateThread(nullptr, 0, Latecomer,
                                   reinterpret_cast<void*>(static_cast<INT_PTR>(i)), 0, nullptr));
  for (HANDLE t : threads) {
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  }
  for (HANDLE pipe : held) CloseHandle(pipe);
  return 0;
}
