// The bridge's I/O pieces against real Windows objects: the wait for a relay slot and the
// handshake's byte read under a stop, and the relay's send loop against short sends. Each
// stop is the test's own: the fixture gives every test a fresh stop state.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

#include "connection.h"
#include "relay.h"
#include "relay_slots.h"
#include "stop_state.h"
#include "win32_handles.h"

namespace virelo::bridge {

namespace {

class BridgeIo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stop_);
    StopRequested = false;
    StopEvent = stop_.get();
  }
  void TearDown() override {
    StopEvent = nullptr;
    StopRequested = false;
  }
  void RequestStop() {
    StopRequested = true;
    SetEvent(stop_.get());
  }

  UniqueHandle stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

// A connected loopback pair: `ours` as the bridge makes its sockets (overlapped), `host` the
// other end.
struct SocketPair {
  UniqueSocket ours, host;
};

SocketPair ConnectedPair() {
  SocketPair pair;
  UniqueSocket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (!listener || bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener.get(), 1) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return pair;
  pair.ours.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!pair.ours ||
      connect(pair.ours.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return {};
  pair.host.reset(accept(listener.get(), nullptr, nullptr));
  return pair;
}

// True once `socket` has a byte to read, within 10 s.
bool ByteWaiting(SOCKET socket) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval limit{10, 0};
  return select(0, &readable, nullptr, nullptr, &limit) == 1;
}

struct WinsockSession {
  WinsockSession() {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    if (started) WSACleanup();
  }
  bool started = false;
};

TEST_F(BridgeIo, TheWaitForARelaySlotEndsAtTheStop) {
  UniqueHandle slots(CreateSemaphoreW(nullptr, 0, 1, nullptr));  // the cap reached
  ASSERT_TRUE(slots);
  struct Wait {
    HANDLE slots;
    bool took = true;
  } wait{slots.get()};
  RequestStop();
  UniqueHandle waiter(CreateThread(
      nullptr, 0,
      [](void* context) -> DWORD {
        auto* w = static_cast<Wait*>(context);
        w->took = TakeSlot(w->slots, INFINITE).valid();
        return 0;
      },
      &wait, 0, nullptr));
  ASSERT_TRUE(waiter);
  ASSERT_EQ(WaitForSingleObject(waiter.get(), 5000), WAIT_OBJECT_0)
      << "the wait for a relay slot went on after the stop";
  EXPECT_FALSE(wait.took);
}

// The host's reply is already in the socket when the stop comes: the stop still wins, or a
// console event during the handshake would let the run go on to serve.
TEST_F(BridgeIo, TheHandshakeByteReadEndsAtAStopEvenWithTheReplyThere) {
  WinsockSession winsock;
  ASSERT_TRUE(winsock.started);
  SocketPair pair = ConnectedPair();
  ASSERT_TRUE(pair.ours && pair.host);
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const ULONGLONG deadline = GetTickCount64() + 10000;

  ASSERT_EQ(send(pair.host.get(), "OK", 2, 0), 2);
  ASSERT_TRUE(ByteWaiting(pair.ours.get()));
  char byte = 0;
  ASSERT_TRUE(ReceiveByte(pair.ours.get(), &byte, event.get(), deadline));
  EXPECT_EQ(byte, 'O');

  ASSERT_TRUE(ByteWaiting(pair.ours.get()));  // the 'K'
  RequestStop();
  EXPECT_FALSE(ReceiveByte(pair.ours.get(), &byte, event.get(), deadline))
      << "a byte was read after the stop";
}

// A sender that takes a few bytes a call: every byte reaches the host once, in order.
TEST(SendChunk, GoesOnWhereAPartialSendStopped) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  for (DWORD most : {1u, 3u, 999u}) {
    SCOPED_TRACE("at most " + std::to_string(most) + " bytes a send");
    std::string sent;
    bool all = SendChunk(data.data(), static_cast<DWORD>(data.size()),
                         [&](WSABUF* slice) -> std::optional<DWORD> {
                           DWORD taken = slice->len < most ? slice->len : most;
                           sent.append(slice->buf, taken);
                           return taken;
                         });
    EXPECT_TRUE(all);
    auto differ = std::mismatch(sent.begin(), sent.end(), data.begin(), data.end());
    EXPECT_TRUE(sent == data) << "the host got " << sent.size() << " bytes for " << data.size()
                              << ", the first wrong one at " << (differ.first - sent.begin());
  }
}

}  // namespace

}  // namespace virelo::bridge
