// Direct named-pipe echo under Wine: the baseline the relay is measured against. Same
// instance parameters as the bridge's pipe; one thread per client, as the relay has.
//
//   bench_pipe_echo <pipe name>     prints "ready" once the first instance exists
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

HANDLE CreateInstance(const std::wstring& path) {
  return CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, 0, PIPE_UNLIMITED_INSTANCES, 65536,
                          65536, 0, nullptr);
}

DWORD WINAPI Echo(void* p) {
  HANDLE pipe = p;
  static thread_local char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    DWORD off = 0;
    while (off < got) {
      DWORD put = 0;
      if (!WriteFile(pipe, buffer + off, got - off, &put, nullptr) || put == 0) goto done;
      off += put;
    }
  }
done:
  DisconnectNamedPipe(pipe);
  CloseHandle(pipe);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 64;
  std::wstring path = std::wstring(L"\\\\.\\pipe\\") + argv[1];
  HANDLE pipe = CreateInstance(path);
  if (pipe == INVALID_HANDLE_VALUE) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      CloseHandle(pipe);
    } else {
      HANDLE t =
          CreateThread(nullptr, 256 * 1024, Echo, pipe, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
      if (t) CloseHandle(t);
      else CloseHandle(pipe);
    }
    while ((pipe = CreateInstance(path)) == INVALID_HANDLE_VALUE) Sleep(10);
  }
}
