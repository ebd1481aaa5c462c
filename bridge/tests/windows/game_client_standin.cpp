// Stands in for the game client in tests. It reports what it was started with (command line,
// its arguments as the platform splits them, working directory, whether the application
// identifier is in its environment), can exchange one JSON-RPC request/response on a named
// pipe, and then exits with the code the test chose, or waits until something terminates it.
//
// Its command line is the bridge's to choose, so the test steers it through the environment,
// which the bridge passes on unchanged:
//   VIRELO_STANDIN_REPORT     file for the report (written whole, then renamed into place);
//                             standard output when unset
//   VIRELO_STANDIN_EXIT_CODE  exit code (decimal, default 0)
//   VIRELO_STANDIN_PIPE       pipe name: connect to \\.\pipe\<name>, send one request line,
//                             read one reply line
//   VIRELO_STANDIN_REQUEST    the request line (default: a JSON-RPC "ping")
//   VIRELO_STANDIN_HOLD       "1": after reporting, wait to be terminated instead of exiting
//
// The report is UTF-8, one "key=value" line per item: command_line, argc, argv[i], cwd,
// app_id_present (0 or 1), app_id, bits (32 or 64: how it was built), install_location or
// install_location_error (the game's uninstall entry as the client reads it: through its
// own registry view, which for a 32-bit program is the 32-bit one), and pipe_reply or
// pipe_error when a pipe was named.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>

#include "win32_handles.h"

using virelo::bridge::UniqueFileHandle;

namespace {

std::optional<std::wstring> Env(const wchar_t* name) {
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return value;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

void Line(std::string& report, const std::string& key, const std::string& value) {
  report += key + "=" + value + "\n";
}

// One request line out, one reply line back. The bridge may still be setting the pipe up
// when we start, so a missing or busy pipe is retried for a while.
void ExchangeOnPipe(const std::wstring& name, std::string& report) {
  const std::wstring path = L"\\\\.\\pipe\\" + name;
  UniqueFileHandle pipe;
  for (int attempt = 0; attempt < 200 && !pipe; ++attempt) {
    pipe.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr));
    if (pipe) break;
    DWORD error = GetLastError();
    if (error == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(path.c_str(), 100);
    } else if (error == ERROR_FILE_NOT_FOUND) {
      Sleep(50);
    } else {
      Line(report, "pipe_error", std::to_string(error));
      return;
    }
  }
  if (!pipe) {
    Line(report, "pipe_error", "unreachable");
    return;
  }

  std::string request =
      Utf8(Env(L"VIRELO_STANDIN_REQUEST")
               .value_or(L"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":{}}"));
  request += "\n";
  DWORD written = 0;
  if (!WriteFile(pipe.get(), request.data(), static_cast<DWORD>(request.size()), &written,
                 nullptr) ||
      written != request.size()) {
    Line(report, "pipe_error", "write " + std::to_string(GetLastError()));
    return;
  }
  std::string reply;
  char c = 0;
  DWORD got = 0;
  while (ReadFile(pipe.get(), &c, 1, &got, nullptr) && got == 1 && c != '\n') reply += c;
  if (c != '\n') {
    Line(report, "pipe_error", "read " + std::to_string(GetLastError()));
    return;
  }
  Line(report, "pipe_reply", reply);
}

// The game folder, read as the client does: its identifier's uninstall entry (the default
// one without an identifier), in whatever registry view the program's own bitness gives.
void ReadInstallLocation(const std::optional<std::wstring>& applicationId, std::string& report) {
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" +
                           applicationId.value_or(L"56872606-2c4e-4d28-ab9e-ea3e0f73dedf") +
                           L"}_is1";
  wchar_t value[1024];
  DWORD size = sizeof value;
  LSTATUS status =
      RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"InstallLocation",
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value, &size);
  if (status != ERROR_SUCCESS) {
    Line(report, "install_location_error", std::to_string(status));
    return;
  }
  Line(report, "install_location", Utf8(value));
}

bool WriteReport(const std::wstring& path, const std::string& report) {
  // Written beside the target and renamed, so a reader never sees half a report.
  const std::wstring partial = path + L".partial";
  {
    UniqueFileHandle file(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    if (!WriteFile(file.get(), report.data(), static_cast<DWORD>(report.size()), &written,
                   nullptr) ||
        written != report.size())
      return false;
  }
  return MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace

int wmain() {
  // Only the bridge ends a held stand-in; an interrupt on a shared console must not.
  SetConsoleCtrlHandler(nullptr, TRUE);

  std::string report;
  const wchar_t* commandLine = GetCommandLineW();
  Line(report, "command_line", Utf8(commandLine));
  int argc = 0;
  if (wchar_t** argv = CommandLineToArgvW(commandLine, &argc)) {
    Line(report, "argc", std::to_string(argc));
    for (int i = 0; i < argc; ++i) Line(report, "argv[" + std::to_string(i) + "]", Utf8(argv[i]));
    LocalFree(argv);
  }
  std::wstring cwd(MAX_PATH + 1, L'\0');
  cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
  Line(report, "cwd", Utf8(cwd));
  const auto applicationId = Env(L"_TNT_CLIENT_APPLICATION_ID");
  Line(report, "app_id_present", applicationId ? "1" : "0");
  Line(report, "app_id", Utf8(applicationId.value_or(L"")));
  Line(report, "bits", std::to_string(sizeof(void*) * 8));
  ReadInstallLocation(applicationId, report);

  if (auto pipe = Env(L"VIRELO_STANDIN_PIPE"); pipe && !pipe->empty())
    ExchangeOnPipe(*pipe, report);

  const auto reportPath = Env(L"VIRELO_STANDIN_REPORT");
  if (reportPath && !reportPath->empty()) {
    if (!WriteReport(*reportPath, report)) return 120;
  } else {
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
  }

  if (Env(L"VIRELO_STANDIN_HOLD").value_or(L"") == L"1") Sleep(INFINITE);
  return static_cast<int>(
      std::wcstoul(Env(L"VIRELO_STANDIN_EXIT_CODE").value_or(L"0").c_str(), nullptr, 10));
}
