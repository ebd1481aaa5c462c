#include "pipe_server.h"

#include <cstdio>
#include <vector>

#include "connection.h"
#include "env.h"
#include "port_text.h"
#include "relay.h"
#include "stop_state.h"
#include "threads.h"

namespace {

constexpr wchar_t kDefaultPipeName[] = L"VireloClientJSONRPC";

UniqueFileHandle CreatePipeInstance(const std::wstring& path) {
  return UniqueFileHandle(CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                           0, PIPE_UNLIMITED_INSTANCES, kRelayChunk, kRelayChunk, 0,
                                           nullptr));
}

ByteString ToUtf8(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  if (size <= 0) return {};
  ByteString out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

void RequestStop() {
  StopRequested = true;
  SetEvent(StopEvent.load());
}

// Waits for a client on `pipe`. When the run stops first, the pending connect is cancelled
// and waited for before this returns.
enum class Connect { Connected, Failed, Stopped };
Connect WaitForClient(HANDLE pipe, HANDLE connectEvent) {
  ResetEvent(connectEvent);
  OVERLAPPED op{};
  op.hEvent = connectEvent;
  if (ConnectNamedPipe(pipe, &op)) return Connect::Connected;
  switch (GetLastError()) {
    case ERROR_PIPE_CONNECTED:  // the client came between creation and this call
      return Connect::Connected;
    case ERROR_IO_PENDING: {
      HANDLE waits[] = {connectEvent, StopEvent.load()};
      DWORD unused = 0;
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &op);
        GetOverlappedResult(pipe, &op, &unused, TRUE);
        return Connect::Stopped;
      }
      return GetOverlappedResult(pipe, &op, &unused, FALSE) ? Connect::Connected : Connect::Failed;
    }
    default:
      return Connect::Failed;
  }
}

}  // namespace

void PipeListenerWorker(HANDLE pipeHandle, std::wstring pipePath, std::uint16_t port, ByteString token) {
  UniqueFileHandle pipe(pipeHandle);
  UniqueHandle connectEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!connectEvent) return;

  while (!StopRequested) {
    while (!pipe) {
      pipe = CreatePipeInstance(pipePath);
      if (pipe) break;
      Sleep(50);  // e.g. at the instance limit: wait for relays to release some
      if (StopRequested) return;
    }

    Connect result = WaitForClient(pipe.get(), connectEvent.get());
    if (result == Connect::Stopped) return;
    if (result == Connect::Failed) {
      pipe.reset();  // this client costs its instance; the next pass makes a new one
      continue;
    }

    // A fresh waiting instance first, then the relay; a failed creation here sends the
    // next pass into the creation loop.
    UniqueFileHandle next = CreatePipeInstance(pipePath);
    HANDLE client = pipe.release();
    UniqueHandle relay = StartThread([client, port, token] { ProxyPipeConnection(client, port, token); });
    if (!relay) {
      // No relay thread: drop only this client.
      DisconnectNamedPipe(client);
      CloseHandle(client);
    }
    pipe = std::move(next);
  }
}

int RunServePipeMode() {
  std::wstring portText = GetEnvW(L"VIRELO_BRIDGE_PORT");
  ByteString token = ToUtf8(GetEnvW(L"VIRELO_BRIDGE_TOKEN"));
  std::wstring pipeName = GetEnvW(L"VIRELO_PIPE_NAME");
  if (pipeName.empty()) pipeName = kDefaultPipeName;
  std::uint16_t port = ParsePortText(portText);
  if (port == 0 || token.empty()) {
    std::fputs("Missing VIRELO_BRIDGE_PORT or VIRELO_BRIDGE_TOKEN.\n", stderr);
    return 2;
  }

  WSADATA wsaData;
  if (WSAStartup(MAKEWORD(2, 2), &wsaData) != 0) return 3;
  // Stays open until the process ends: relays are not waited for and may still wait on it
  // after the run has returned.
  HANDLE stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stopEvent) {
    WSACleanup();
    return 3;
  }
  StopEvent = stopEvent;
  SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE);

  std::wstring pipePath = L"\\\\.\\pipe\\" + pipeName;
  std::vector<UniqueFileHandle> instances;
  for (int i = 0; i < 2; ++i) {
    instances.push_back(CreatePipeInstance(pipePath));
    if (!instances.back()) {
      instances.clear();
      WSACleanup();
      return 4;
    }
  }

  UniqueSocket control = ConnectAuthenticated(port, "CONTROL", token);
  if (!control) {
    instances.clear();
    WSACleanup();
    return 5;
  }

  std::vector<UniqueHandle> listeners;
  for (auto& instance : instances) {
    HANDLE pipe = instance.get();
    UniqueHandle listener = StartThread([pipe, pipePath, port, token] { PipeListenerWorker(pipe, pipePath, port, token); });
    if (!listener) break;
    instance.release();  // the listener owns it now
    listeners.push_back(std::move(listener));
  }
  auto joinListeners = [&] {
    for (auto& listener : listeners) WaitForSingleObject(listener.get(), INFINITE);
    listeners.clear();
  };
  if (listeners.size() != instances.size()) {
    // A pipe served by fewer listeners than it should be is a failed start.
    RequestStop();
    joinListeners();
    instances.clear();
    control.reset();
    WSACleanup();
    return 4;
  }
  instances.clear();

  std::fputs("VIRELO_PIPE_READY\n", stdout);
  std::fflush(stdout);

  // The run lasts as long as the host keeps this connection open; what it sends is ignored.
  while (!StopRequested) {
    char ignored;
    if (recv(control.get(), &ignored, 1, 0) <= 0) break;
  }

  RequestStop();
  control.reset();
  joinListeners();
  WSACleanup();
  return 0;
}
