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

// Relays at once. Each holds a slot from the moment a listener offers its instance until
// the relay has closed that instance, so at the cap no instance waits for a client.
constexpr LONG kMaxRelays = 64;

// Local clients only, and the first instance of a run must be the first of its name, so
// that no other program's instances share the pipe. Wine 8 takes both flags and enforces
// neither: the create is an open-or-create, so a program that holds the name first shares
// it with us, and there are no remote pipe clients to turn away.
UniqueFileHandle CreatePipeInstance(const std::wstring& path, bool first) {
  DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  return UniqueFileHandle(CreateNamedPipeW(path.c_str(), openMode, PIPE_REJECT_REMOTE_CLIENTS,
                                           PIPE_UNLIMITED_INSTANCES, kRelayChunk, kRelayChunk, 0,
                                           nullptr));
}

// One relay slot taken from the run's semaphore; closing gives it back.
struct RelaySlotTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type slots) noexcept { ReleaseSemaphore(slots, 1, nullptr); }
};
using RelaySlot = UniqueResource<RelaySlotTraits>;

// A slot, waiting at most `timeout`; invalid on time-out or when the run stops first.
RelaySlot TakeSlot(HANDLE slots, DWORD timeout) {
  HANDLE waits[] = {slots, StopEvent.load()};
  return WaitForMultipleObjects(2, waits, FALSE, timeout) == WAIT_OBJECT_0 ? RelaySlot(slots) : RelaySlot();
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

void PipeListenerWorker(HANDLE pipeHandle, std::wstring pipePath, std::uint16_t port, ByteString token,
                        HANDLE relaySlots) {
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
    if (result == Connect::Failed) {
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
  // Stays open until the process ends, like StopEvent: relays still running give their
  // slots back to it.
  HANDLE relaySlots = CreateSemaphoreW(nullptr, kMaxRelays, kMaxRelays, nullptr);
  if (!relaySlots) {
    WSACleanup();
    return 4;
  }
  std::vector<UniqueFileHandle> instances;
  for (int i = 0; i < 2; ++i) {
    instances.push_back(CreatePipeInstance(pipePath, i == 0));
    if (!instances.back()) {
      instances.clear();
      WSACleanup();
      return 4;
    }
  }

  UniqueSocket control = ConnectAuthenticated(port, "CONTROL", token, kControlReplyLimitMs);
  if (!control) {
    instances.clear();
    WSACleanup();
    return 5;
  }

  std::vector<UniqueHandle> listeners;
  for (auto& instance : instances) {
    HANDLE pipe = instance.get();
    UniqueHandle listener = StartThread(
        [pipe, pipePath, port, token, relaySlots] { PipeListenerWorker(pipe, pipePath, port, token, relaySlots); });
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
