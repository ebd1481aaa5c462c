// Serve-pipe mode of the real VireloBridge.exe under Wine. The test plays the host (a
// loopback listener that speaks the handshake); pipe_client.exe plays the game client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "loopback.h"
#include "pattern.h"
#include "wine.h"

using namespace std::chrono_literals;
namespace vt = virelo::testing;

namespace {

// Generous: these are correctness checks on a slow, shared machine, not timings.
constexpr auto kWait = 90s;
const std::string kReady = "VIRELO_PIPE_READY\r\n";
const std::string kMissing = "Missing VIRELO_BRIDGE_PORT or VIRELO_BRIDGE_TOKEN.\r\n";
// Non-ASCII on purpose: it must reach the wire as UTF-8.
const std::string kToken = "t\xc3\xb8ken-\xe2\x82\xac-42";

std::string UniquePipeName() {
  static int n = 0;
  return "virelo-test-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

vt::SubprocessOptions BridgeCommand(std::optional<std::string> port, std::optional<std::string> token,
                                    std::optional<std::string> pipe) {
  auto o = vt::wine_command(vt::bridge_exe(), {"--serve-pipe"});
  o.env["LC_ALL"] = "C.UTF-8";  // how Wine reads the Unix environment into UTF-16
  o.env["VIRELO_BRIDGE_PORT"] = port;
  o.env["VIRELO_BRIDGE_TOKEN"] = token;
  o.env["VIRELO_PIPE_NAME"] = pipe;
  return o;
}

// Accepts one connection, checks its request line and sends `reply` in one send.
vt::Fd AcceptHandshake(vt::TcpListener& listener, const std::string& role, const std::string& reply) {
  vt::Fd c = listener.accept(kWait);
  EXPECT_TRUE(c) << "no " << role << " connection";
  if (!c) return c;
  EXPECT_EQ(vt::recv_line(c.get(), kWait).value_or("<none>"), role + " " + kToken + "\n");
  EXPECT_TRUE(vt::send_all(c.get(), reply));
  return c;
}

uint16_t PeerPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// True once the bridge has closed its socket of the connection whose bridge-side port is
// `port`: the kernel then shows that socket with no owner (inode 0) or not at all. Unlike
// reading or writing, looking here cannot wake a bridge thread blocked on the socket.
bool BridgeSocketClosed(uint16_t port, std::chrono::milliseconds timeout) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    bool open = false;
    while (std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::string slot, loc, rem, st, queues, timer, retr, uid, timeout_, inode;
      fields >> slot >> loc >> rem >> st >> queues >> timer >> retr >> uid >> timeout_ >> inode;
      if (loc == local && inode != "0") open = true;
    }
    if (!open) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class ServePipe : public ::testing::Test {
 protected:
  void StartBridge(std::optional<std::string> pipeName) {
    bridge_ = std::make_unique<vt::Subprocess>(
        BridgeCommand(std::to_string(host_.port()), kToken, pipeName));
  }
  void StartReady() {
    StartBridge(pipe_);
    control_ = AcceptHandshake(host_, "CONTROL", "OK\n");
    ASSERT_TRUE(bridge_->wait_stdout_contains(kReady, kWait)) << bridge_->stderr_text();
  }
  std::unique_ptr<vt::Subprocess> Client(std::vector<std::string> args, const std::string& pipe = {}) {
    args.insert(args.begin(), pipe.empty() ? pipe_ : pipe);
    return std::make_unique<vt::Subprocess>(vt::wine_command(vt::windows_program("pipe_client.exe"), args));
  }
  // The client's report line ("read <count> <digest> <error>"), after it ended.
  static std::string Report(vt::Subprocess& client) {
    auto status = client.wait_all(kWait);
    EXPECT_TRUE(status && status->code == 0) << client.stdout_text() << client.stderr_text();
    std::string out = client.stdout_text();
    auto at = out.find("read ");
    if (at == std::string::npos) return "<no report> " + out;
    return out.substr(at, out.find('\r', at) - at);
  }
  void EndRun() {
    control_.reset();
    auto status = bridge_->wait_all(kWait);
    ASSERT_TRUE(status) << "the run did not end when the host closed CONTROL";
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(bridge_->stdout_text(), kReady);
    EXPECT_EQ(bridge_->stderr_text(), "");
  }
  void TearDown() override {
    control_.reset();
    if (bridge_) bridge_->wait_all(kWait);
  }

  vt::TcpListener host_;
  std::string pipe_ = UniquePipeName();
  std::unique_ptr<vt::Subprocess> bridge_;
  vt::Fd control_;
};

TEST(ServePipeSettings, MissingOrUnusablePortOrTokenEndsWithCodeTwo) {
  vt::TcpListener host;  // a valid port, so only the token can be at fault in the token rows
  const std::string good = std::to_string(host.port());
  const struct {
    std::optional<std::string> port, token;
  } cases[] = {
      {"0", kToken}, {"65536", kToken}, {"-1", kToken}, {"abc", kToken}, {std::nullopt, kToken},
      {"", kToken},  {good, std::nullopt}, {good, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("port " + c.port.value_or("<unset>") + ", token " + c.token.value_or("<unset>"));
    auto r = vt::run(BridgeCommand(c.port, c.token, UniquePipeName()), kWait);
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.status->code, 2);
    EXPECT_EQ(r.err, kMissing);
    EXPECT_EQ(r.out, "");
  }
}

// No switch at all runs this mode too, and arguments after the switch are ignored.
TEST(ServePipeSettings, NoSwitchAndServePipeSwitchRunTheSameMode) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--serve-pipe", "--launch"}}) {
    SCOPED_TRACE(std::to_string(args.size()) + " arguments");
    auto options = BridgeCommand("0", kToken, UniquePipeName());
    options.argv.resize(2);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto r = vt::run(options, kWait);
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.status->code, 2);
    EXPECT_EQ(r.err, kMissing);
  }
}

// Each text must make the bridge call our port; the refused reply then ends it with 5.
TEST(ServePipeSettings, PortTextIsReadLikeWcstoul) {
  vt::TcpListener host;
  const std::string p = std::to_string(host.port());
  for (const std::string& text : {p + "abc", " " + p, "+" + p}) {
    SCOPED_TRACE("'" + text + "'");
    vt::Subprocess bridge(BridgeCommand(text, kToken, UniquePipeName()));
    vt::Fd control = AcceptHandshake(host, "CONTROL", "NO\n");
    auto status = bridge.wait_all(kWait);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 5);
  }
}

TEST(ServePipeHandshake, OnlyAnOkLineIsAccepted) {
  const struct {
    const char* name;
    std::string reply;
    bool accepted;
  } cases[] = {
      {"OK LF", "OK\n", true},
      {"OK CR LF", "OK\r\n", true},
      {"lower case", "ok\n", false},
      {"trailing space", "OK \n", false},
      {"longer word", "OKAY\n", false},
      {"CR alone", "\r\n", false},
      {"leading LF", "\nOK\n", false},
      {"63 bytes then LF", std::string(63, 'A') + "\n", false},
      {"64 bytes, no LF, connection kept open", std::string(64, 'A'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vt::TcpListener host;
    vt::Subprocess bridge(BridgeCommand(std::to_string(host.port()), kToken, UniquePipeName()));
    vt::Fd control = AcceptHandshake(host, "CONTROL", c.reply);
    if (c.accepted) {
      EXPECT_TRUE(bridge.wait_stdout_contains(kReady, kWait));
      control.reset();
    }
    // A refused run must end on its own, with the connection still open.
    auto status = bridge.wait_all(kWait);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(status->code, c.accepted ? 0 : 5);
    EXPECT_EQ(bridge.stdout_text(), c.accepted ? kReady : "");
    EXPECT_EQ(bridge.stderr_text(), "");
  }
}

TEST(ServePipeHandshake, NothingListeningEndsWithCodeFive) {
  auto r = vt::run(BridgeCommand(std::to_string(vt::unused_port()), kToken, UniquePipeName()), kWait);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->code, 5);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// One run from start to end: no readiness before CONTROL is accepted, a client that came
// before the listeners is served, the default pipe name, bytes on CONTROL ignored, and the
// end as soon as the host closes CONTROL even with a relay still open.
TEST_F(ServePipe, LivesExactlyAsLongAsTheControlConnection) {
  StartBridge(std::nullopt);
  vt::Fd control = host_.accept(kWait);
  ASSERT_TRUE(control);
  ASSERT_EQ(vt::recv_line(control.get(), kWait).value_or(""), "CONTROL " + kToken + "\n");
  // The instances exist already while the bridge waits for our reply: a client can open
  // one now, before any listener runs.
  auto early = Client({"--send", "5"}, "VireloClientJSONRPC");
  ASSERT_TRUE(early->wait_stdout_contains("sent 5", kWait)) << early->stdout_text();
  EXPECT_EQ(bridge_->stdout_text(), "") << "ready before CONTROL was accepted";
  ASSERT_TRUE(vt::send_all(control.get(), "OK\n"));
  control_ = std::move(control);
  ASSERT_TRUE(bridge_->wait_stdout_contains(kReady, kWait));

  vt::Fd proxy = AcceptHandshake(host_, "PROXY", "OK\n");
  EXPECT_EQ(vt::recv_exact(proxy.get(), 5, kWait), pattern::Bytes(1, 5));
  ASSERT_TRUE(vt::send_all(control_.get(), std::string(5000, 'x') + std::string("\n\0ignored", 9)));
  ASSERT_TRUE(vt::send_all(proxy.get(), "after the noise"));
  ASSERT_TRUE(early->wait_stdout_contains("got 15", kWait)) << "the run ended or the relay broke";

  EndRun();  // the relay above is still open
}

TEST_F(ServePipe, BytesCrossBothWaysExactlyAndInOrder) {
  StartReady();
  const std::size_t kBulk = 3 * 1024 * 1024 + 12345;  // many chunks, not a multiple of one
  auto client = Client({"--send", std::to_string(kBulk), "--seed", "7"});
  // Payload in the same send as the reply line: the handshake must not swallow it.
  const std::string first = pattern::Bytes(8, 4000);
  vt::Fd proxy = AcceptHandshake(host_, "PROXY", "OK\n" + first);

  auto up = vt::recv_exact(proxy.get(), kBulk, kWait);
  ASSERT_TRUE(up);
  EXPECT_TRUE(*up == pattern::Bytes(7, kBulk)) << "client bytes changed on the way";
  const std::string down = pattern::Bytes(9, kBulk);
  ASSERT_TRUE(vt::send_all(proxy.get(), down));
  proxy.reset();  // the host closes: the client reads everything, then the pipe breaks

  EXPECT_EQ(Report(*client), "read " + pattern::DigestOf(first + down) + " 109");
  EndRun();
}

TEST_F(ServePipe, ThreeClientsAtOnceEachOnItsOwnConnection) {
  StartReady();
  const std::size_t kUp = 200000;
  std::vector<std::unique_ptr<vt::Subprocess>> clients;
  for (int seed : {11, 12, 13}) clients.push_back(Client({"--send", std::to_string(kUp), "--seed", std::to_string(seed)}));

  // All three relays are open before any is answered.
  std::vector<vt::Fd> proxies;
  for (int i = 0; i < 3; ++i) proxies.push_back(AcceptHandshake(host_, "PROXY", "OK\n"));
  std::set<int> seen;
  for (auto& proxy : proxies) {
    auto up = vt::recv_exact(proxy.get(), kUp, kWait);
    ASSERT_TRUE(up);
    int seed = 0;
    for (int s : {11, 12, 13})
      if (*up == pattern::Bytes(s, kUp)) seed = s;
    ASSERT_NE(seed, 0) << "bytes of one client mixed or changed";
    seen.insert(seed);
    ASSERT_TRUE(vt::send_all(proxy.get(), pattern::Bytes(seed + 100, 70000)));
    proxy.reset();
  }
  EXPECT_EQ(seen.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Report(*clients[i]), "read " + pattern::DigestOf(pattern::Bytes(111 + i, 70000)) + " 109");
  EndRun();
}

TEST_F(ServePipe, RefusedProxyDropsOnlyThatClient) {
  StartReady();
  auto kept = Client({"--send", "10", "--seed", "21"});
  vt::Fd keptProxy = AcceptHandshake(host_, "PROXY", "OK\n");
  ASSERT_EQ(vt::recv_exact(keptProxy.get(), 10, kWait), pattern::Bytes(21, 10));

  auto dropped = Client({});
  vt::Fd refused = AcceptHandshake(host_, "PROXY", "DENIED\n");
  EXPECT_TRUE(vt::recv_until_close(refused.get(), kWait).value_or("x").empty()) << "nothing may be relayed";
  EXPECT_EQ(Report(*dropped).substr(0, 7), "read 0 ");

  ASSERT_TRUE(vt::send_all(keptProxy.get(), "still here"));
  keptProxy.reset();
  EXPECT_EQ(Report(*kept), "read " + pattern::DigestOf("still here") + " 109");
  EndRun();
}

// The host neither reads nor closes; the client writes and goes. The relay must still
// end and close its connection (a receive blocked on the idle socket must not hold it).
TEST_F(ServePipe, ClientThatLeavesEndsTheRelayWhileTheHostIdles) {
  StartReady();
  const std::size_t kUp = 256 * 1024;
  auto client = Client({"--send", std::to_string(kUp), "--seed", "31", "--no-read"});
  vt::Fd proxy = AcceptHandshake(host_, "PROXY", "OK\n");
  ASSERT_TRUE(client->wait_all(kWait));
  EXPECT_TRUE(BridgeSocketClosed(PeerPort(proxy.get()), kWait)) << "the relay did not end";
  // Shut down after every byte, in order.
  EXPECT_EQ(vt::recv_until_close(proxy.get(), kWait), pattern::Bytes(31, kUp));
  EndRun();
}

// The host answers and closes at once; the client reads only after the relay has ended.
TEST_F(ServePipe, AnswerStaysReadableAfterTheRelayEnds) {
  StartReady();
  auto client = Client({"--send", "100", "--seed", "41", "--wait-line"});
  vt::Fd proxy = AcceptHandshake(host_, "PROXY", "OK\n");
  ASSERT_EQ(vt::recv_exact(proxy.get(), 100, kWait), pattern::Bytes(41, 100));
  const std::string answer = pattern::Bytes(42, 60000);  // fits the pipe's buffer
  ASSERT_TRUE(vt::send_all(proxy.get(), answer));
  uint16_t bridgePort = PeerPort(proxy.get());
  proxy.reset();
  ASSERT_TRUE(BridgeSocketClosed(bridgePort, kWait));
  // The relay closes the instance right after the socket; give it that moment.
  std::this_thread::sleep_for(500ms);
  client->write_stdin("go\n");
  EXPECT_EQ(Report(*client), "read " + pattern::DigestOf(answer) + " 109");
  EndRun();
}

// SIGINT to the process wine started arrives as CTRL_C_EVENT.
TEST_F(ServePipe, ConsoleControlEventEndsListenersAndWaitingRelays) {
  StartReady();
  auto waiting = Client({});
  vt::Fd proxy = AcceptHandshake(host_, "PROXY", "OK\n");
  ASSERT_TRUE(vt::send_all(proxy.get(), "hello"));
  ASSERT_TRUE(waiting->wait_stdout_contains("got 5", kWait));  // now it waits on its pipe

  bridge_->signal(SIGINT);
  EXPECT_TRUE(BridgeSocketClosed(PeerPort(proxy.get()), kWait)) << "the waiting relay did not end";
  EXPECT_EQ(Report(*waiting), "read " + pattern::DigestOf("hello") + " 109");
  auto late = Client({});
  ASSERT_TRUE(late->wait_all(kWait));
  EXPECT_NE(late->stdout_text().find("open-failed"), std::string::npos) << "a listener still serves";

  // The run itself still waits on CONTROL; the next byte there ends it normally.
  EXPECT_FALSE(bridge_->wait_for(0ms).has_value());
  ASSERT_TRUE(vt::send_all(control_.get(), "x"));
  auto status = bridge_->wait_all(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(bridge_->stdout_text(), kReady);
}

}  // namespace
