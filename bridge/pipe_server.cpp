#include "pipe_server.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "connection.h"
#include "env.h"
#include "exit_codes.h"
#include "overlapped_io.h"
#include "port_text.h"
#include "relay.h"
#include "relay_slots.h"
#include "stop_state.h"
#include "threads.h"

namespace virelo::bridge {

namespace {

constexpr wchar_t kDefaultPipeName[] = L"VireloClientJSONRPC";

// Relays at once. Each holds a slot from the moment a listener offers its instance until
// the relay has closed that instance, so at the cap no instance waits for a client.
constexpr LONG kMaxRelays = 64;

// Local clients only, and the first instance of a run must be the first of its name, so
// that no other program's instances share the pipe. Wine 8 takes both flags and enforces
// neither: the create is an open-or-create, so a program that holds the name first shares
// it with us, and there are no remote pipe clients to turn away.
UniqueFileHandle CreatePipeInstance(const std::wstring& path, bool first) {
  DWORD openMode =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  return UniqueFileHandle(CreateNamedPipeW(path.c_str(), openMode, PIPE_REJECT_REMOTE_CLIENTS,
                                           PIPE_UNLIMITED_INSTANCES, kRelayChunk, kRelayChunk, 0,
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
// and waited for before this returns. ClientLeft: a client opened the instance and closed
// it again before this call.
enum class Connect { Connected, ClientLeft, Failed, Stopped };
Connect WaitForClient(HANDLE pipe, HANDLE connectEvent) {
  ResetEvent(connectEvent);
  std::optional<DWORD> connected =
      AsyncIo(PipeIo{pipe}, connectEvent, {.first = StopEvent.load()}, [&](OVERLAPPED* op, DWORD*) {
        // A client that came between creation and this call is connected already.
        return ConnectNamedPipe(pipe, op) || GetLastError() == ERROR_PIPE_CONNECTED;
      });
  if (connected) return Connect::Connected;
  if (StopRequested) return Connect::Stopped;
  return GetLastError() == ERROR_NO_DATA ? Connect::ClientLeft : Connect::Failed;
}

struct ServeSettings {
  std::uint16_t port = 0;
  ByteString token;
  std::wstring pipePath;
};

// Nothing when the port or the token is missing or unusable.
std::optional<ServeSettings> ReadServeSettings() {
  ServeSettings settings;
  settings.port = ParsePortText(GetEnvW(L"VIRELO_BRIDGE_PORT"));
  settings.token = ToUtf8(GetEnvW(L"VIRELO_BRIDGE_TOKEN"));
  if (settings.port == 0 || settings.token.empty()) return std::nullopt;
  std::wstring pipeName = GetEnvW(L"VIRELO_PIPE_NAME");
  if (pipeName.empty()) pipeName = kDefaultPipeName;
  settings.pipePath = L"\\\\.\\pipe\\" + pipeName;
  return settings;
}

// The two instances a run starts with, the first one the first of its name; none when
// either could not be created.
std::vector<UniqueFileHandle> CreateFirstInstances(const std::wstring& pipePath) {
  std::vector<UniqueFileHandle> instances;
  for (int i = 0; i < 2; ++i) {
    instances.push_back(CreatePipeInstance(pipePath, i == 0));
    if (!instances.back()) return {};
  }
  return instances;
}

void JoinAll(const std::vector<UniqueHandle>& threads) {
  for (const auto& thread : threads) WaitForSingleObject(thread.get(), INFINITE);
}

// One listener per instance, which owns its instance from then on. None when one could not
// start: a pipe served by fewer listeners than it should be is a failed start, so the run
// stops, the listeners already started are joined and the other instances closed.
std::vector<UniqueHandle> StartListeners(std::vector<UniqueFileHandle> instances,
                                         const ServeSettings& settings, HANDLE relaySlots) {
  std::vector<UniqueHandle> listeners;
  for (auto& instance : instances) {
    UniqueHandle listener = StartThread([pipe = instance.get(), settings, relaySlots] {
      PipeListenerWorker(pipe, settings.pipePath, settings.port, settings.token, relaySlots);
    });
    if (!listener) {
      RequestStop();
      JoinAll(listeners);
      return {};
    }
    instance.release();  // the listener owns it now
    listeners.push_back(std::move(listener));
  }
  return listeners;
}

}  // namespace

void PipeListenerWorker(HANDLE pipeHandle, std::wstring pipePath, std::uint16_t port,
                        ByteString token, HANDLE relaySlots) {
  UniqueFileHandle pipe(pipeHandle);
  UniqueHandle connectEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!connectEvent) return;
  RelaySlot slot;

  while (!StopRequested) {
    // Without a slot no instance is offered: at the cap the next client sees the pipe
    // busy, and WaitNamedPipe lets it in once a relay has ended.
    if (!slot) {
      slot = TakeSlot(relaySlots, INFINITE);
      if (!slot) return;
    }
    while (!pipe) {
      pipe = CreatePipeInstance(pipePath, false);
      if (pipe) break;
      Sleep(50);  // e.g. at the instance limit: wait for relays to release some
      if (StopRequested) return;
    }

    Connect result = WaitForClient(pipe.get(), connectEvent.get());
    if (result == Connect::Stopped) return;
    // The instance is offered again once the client that left is disconnected from it.
    if (result == Connect::ClientLeft && DisconnectNamedPipe(pipe.get())) continue;
    if (result != Connect::Connected) {
      pipe.reset();  // this client costs its instance; the next pass makes a new one
      continue;
    }

    // A fresh waiting instance first, then the relay, if a slot is free for it; a failed
    // creation here sends the next pass into the creation loop. The relay's slot goes
    // back when its thread ends, after the relay has closed the instance.
    RelaySlot nextSlot = TakeSlot(relaySlots, 0);
    UniqueFileHandle next;
    if (nextSlot) next = CreatePipeInstance(pipePath, false);
    HANDLE client = pipe.release();
    UniqueHandle relay = StartThread(
        [client, port, token, held = std::move(slot)] { ProxyPipeConnection(client, port, token); },
        kRelayStackReserve);
    if (!relay) {
      // No relay thread: drop only this client (its slot went back with the thread's body).
      DisconnectNamedPipe(client);
      CloseHandle(client);
    }
    pipe = std::move(next);
    slot = std::move(nextSlot);
  }
}

int RunServePipeMode() {
  std::optional<ServeSettings> settings = ReadServeSettings();
  if (!settings) {
    std::fputs("Missing VIRELO_BRIDGE_PORT or VIRELO_BRIDGE_TOKEN.\n", stderr);
    return serve_pipe_exit::kSettingsMissing;
  }

  WSADATA wsaData;
  if (WSAStartup(MAKEWORD(2, 2), &wsaData) != 0) return serve_pipe_exit::kSocketLayerFailed;
  // Declared first, so it runs last: after the run's sockets and instances are closed.
  ScopeExit socketLayer([] { WSACleanup(); });

  // Stays open until the process ends: relays are not waited for and may still wait on it
  // after the run has returned.
  HANDLE stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stopEvent) return serve_pipe_exit::kSocketLayerFailed;
  StopEvent = stopEvent;
  SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE);

  // Stays open until the process ends, like StopEvent: relays still running give their
  // slots back to it.
  HANDLE relaySlots = CreateSemaphoreW(nullptr, kMaxRelays, kMaxRelays, nullptr);
  if (!relaySlots) return serve_pipe_exit::kPipeServerFailed;
  std::vector<UniqueFileHandle> instances = CreateFirstInstances(settings->pipePath);
  if (instances.empty()) return serve_pipe_exit::kPipeServerFailed;

  UniqueSocket control =
      ConnectAuthenticated(settings->port, "CONTROL", settings->token, kControlReplyLimitMs);
  if (!control) return serve_pipe_exit::kControlFailed;
  std::vector<UniqueHandle> listeners = StartListeners(std::move(instances), *settings, relaySlots);
  if (listeners.empty()) return serve_pipe_exit::kPipeServerFailed;

  std::fputs("VIRELO_PIPE_READY\n", stdout);
  std::fflush(stdout);

  // The run lasts as long as the host keeps this connection open; what it sends is ignored.
  while (!StopRequested) {
    char ignored;
    if (recv(control.get(), &ignored, 1, 0) <= 0) break;
  }

  RequestStop();
  control.reset();
  JoinAll(listeners);
  return kExitSuccess;
}

}  // namespace virelo::bridge
