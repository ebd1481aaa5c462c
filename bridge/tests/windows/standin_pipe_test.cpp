// The game-client stand-in's pipe exchange, against a pipe server played by this test: one
// request line goes out, the reply line comes back into the stand-in's report.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "win32_handles.h"

namespace virelo::bridge {

namespace {

std::wstring ProgramDir() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

TEST(StandInPipe, SendsOneRequestLineAndReportsTheReplyLine) {
  const std::wstring name = L"virelo-standin-test-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring path = L"\\\\.\\pipe\\" + name;
  UniqueFileHandle server(CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                           65536, 65536, 0, nullptr));
  ASSERT_TRUE(server);

  wchar_t tempDir[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, tempDir), 0u);
  const std::wstring report = std::wstring(tempDir) + name + L".txt";
  // The stand-in takes its orders from the environment it inherits.
  SetEnvironmentVariableW(L"VIRELO_STANDIN_PIPE", name.c_str());
  SetEnvironmentVariableW(L"VIRELO_STANDIN_REPORT", report.c_str());
  SetEnvironmentVariableW(L"VIRELO_STANDIN_REQUEST",
                          L"{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"Test.Hello\"}");
  SetEnvironmentVariableW(L"VIRELO_STANDIN_EXIT_CODE", L"4");

  const std::wstring exe = ProgramDir() + L"game_client_standin.exe";
  std::wstring commandLine = L"\"" + exe + L"\" gf 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &info))
      << GetLastError();
  UniqueHandle thread(info.hThread), process(info.hProcess);

  BOOL connected = ConnectNamedPipe(server.get(), nullptr);
  ASSERT_TRUE(connected || GetLastError() == ERROR_PIPE_CONNECTED) << GetLastError();
  std::string request;
  char c = 0;
  DWORD got = 0;
  while (ReadFile(server.get(), &c, 1, &got, nullptr) && got == 1 && c != '\n') request += c;
  EXPECT_EQ(request, "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"Test.Hello\"}");
  const std::string reply = "{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{\"greeting\":\"hi\"}}\n";
  DWORD written = 0;
  ASSERT_TRUE(
      WriteFile(server.get(), reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr));

  ASSERT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process.get(), &code));
  EXPECT_EQ(code, 4u);

  std::ifstream in{std::filesystem::path(report)};
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  DeleteFileW(report.c_str());
  EXPECT_NE(text.str().find(
                "\npipe_reply={\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{\"greeting\":\"hi\"}}\n"),
            std::string::npos)
      << text.str();
}

}  // namespace

}  // namespace virelo::bridge
