// Game clients one after another, for what each leaves behind in the pipe's server.
//
//   pipe_cycles <pipe name> <count>
//
// Each client opens the pipe (waiting out a moment when it is busy), writes "client <i>\n",
// reads until the pipe breaks and closes. After the first client and after the last it
// prints "server-handles <n>": how many handles the process serving the pipe holds (Wine
// reports none through GetProcessHandleCount; its system handle list has them). Other
// lines: "open-failed <i> <error>", "count-failed <status>".
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// SYSTEM_HANDLE_INFORMATION's entries, as Windows and Wine lay them out.
struct HandleEntry {
  ULONG ownerPid;
  UCHAR objectType;
  UCHAR flags;
  USHORT handle;
  PVOID object;
  ACCESS_MASK access;
};
constexpr auto kSystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);

// -1 when the list cannot be had.
long HandlesOf(ULONG pid) {
  std::vector<ULONGLONG> buffer(1 << 17);  // 1 MiB, grown below if short
  for (int attempt = 0; attempt < 4; ++attempt) {
    ULONG needed = 0;
    NTSTATUS status = NtQuerySystemInformation(
        kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size() * 8), &needed);
    if (status == static_cast<NTSTATUS>(0xC0000004L)) {  // STATUS_INFO_LENGTH_MISMATCH
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (status != 0) {
      Say("count-failed " + std::to_string(static_cast<unsigned long>(status)));
      return -1;
    }
    ULONG count = *reinterpret_cast<ULONG*>(buffer.data());
    auto* entries = reinterpret_cast<HandleEntry*>(buffer.data() + 1);
    long mine = 0;
    for (ULONG i = 0; i < count; ++i)
      if (entries[i].ownerPid == pid) ++mine;
    return mine;
  }
  Say("count-failed too-many");
  return -1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 64;
  const std::wstring path = std::wstring(L"\\\\.\\pipe\\") + argv[1];
  const int clients = _wtoi(argv[2]);
  ULONG server = 0;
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
    if (i == 0 && !GetNamedPipeServerProcessId(pipe, &server)) {
      Say("count-failed no-server-pid");
      return 3;
    }
    std::string line = "client " + std::to_string(i) + "\n";
    DWORD done = 0;
    WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
    char buffer[256];
    while (ReadFile(pipe, buffer, sizeof buffer, &done, nullptr) && done > 0) {
    }
    CloseHandle(pipe);
    if (i == 0 || i == clients - 1) {
      Sleep(300);  // the relay's thread ends just after it closed the instance
      long handles = HandlesOf(server);
      if (handles < 0) return 3;
      Say("server-handles " + std::to_string(handles));
    }
  }
  return 0;
}
