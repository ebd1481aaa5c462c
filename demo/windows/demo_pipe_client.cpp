// The game client's stand-in for the demo: opens the named pipe, writes one message, and
// prints every byte it writes and reads until the pipe breaks.
//
//   demo_pipe_client <pipe name> <message>     (the message gets a line feed appended)
#include <windows.h>

#include <cstdio>
#include <string>

#include "../show.h"
#include "win32_handles.h"

using virelo::bridge::UniqueFileHandle;

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 64;
  std::wstring path = std::wstring(L"\\\\.\\pipe\\") + argv[1];
  char message[4096];
  int size =
      WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, message, sizeof message - 1, nullptr, nullptr);
  if (size <= 0) return 64;
  std::string request(message, static_cast<size_t>(size - 1));
  request += '\n';

  UniqueFileHandle pipe(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
  if (!pipe) {
    Say("cannot open the pipe (error " + std::to_string(GetLastError()) + ")");
    return 2;
  }
  Say("opened the pipe");
  DWORD written = 0;
  if (!WriteFile(pipe.get(), request.data(), static_cast<DWORD>(request.size()), &written, nullptr))
    return 3;
  Say("wrote " + std::to_string(written) + " bytes: \"" +
      demo::Visible(request.substr(0, written)) + "\"");
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr)) {
      DWORD error = GetLastError();
      Say(error == ERROR_BROKEN_PIPE ? "the pipe ended (the host closed its side)"
                                     : "read failed (error " + std::to_string(error) + ")");
      break;
    }
    Say("read " + std::to_string(got) + " bytes: \"" + demo::Visible(std::string(buffer, got)) +
        "\"");
  }
  return 0;
}
