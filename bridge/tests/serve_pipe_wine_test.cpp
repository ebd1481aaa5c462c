// Serve-pipe mode of the real VireloBridge.exe under Wine. The test plays the host (a
// loopback listener that speaks the handshake); pipe_client.exe plays the game client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "loopback.h"
#include "pattern.h"
#include "wine.h"

using namespace std::chrono_literals;
namespace vt = virelo::test_support;

namespace {

// Generous: these are correctness checks on a slow, shared machine, not timings. Still, a wait
// that fails does so well within a minute, and says what it awaited.
constexpr auto kWait = 20s;
// A run ends moments after the host closes CONTROL; this only allows for a loaded machine.
constexpr auto kEndWait = 10s;
// All the waits of one test come out of this, so a fault that leaves several steps waiting in
// vain still fails the test within a minute (the handshake limits' own tests take more).
constexpr auto kTestBudget = 40s;
const std::string kReady = "VIRELO_PIPE_READY\r\n";
const std::string kMissing = "Missing VIRELO_BRIDGE_PORT or VIRELO_BRIDGE_TOKEN.\r\n";
// Non-ASCII on purpose: it must reach the wire as UTF-8.
const std::string kToken = "t\xc3\xb8ken-\xe2\x82\xac-42";

std::chrono::steady_clock::time_point testDeadline = std::chrono::steady_clock::now() + kTestBudget;

// A step's wait: at most `most`, and never past the test's budget (0 once it is spent).
std::chrono::milliseconds Wait(std::chrono::milliseconds most = kWait) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      testDeadline - std::chrono::steady_clock::now());
  return std::clamp(left, 0ms, most);
}

// Each test starts with the whole budget; the limits' own tests ask for more.
void SetBudget(std::chrono::seconds total) {
  testDeadline = std::chrono::steady_clock::now() + total;
}
class BudgetPerTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { SetBudget(kTestBudget); }
};
const bool budgetListened = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new BudgetPerTest);
  return true;
}();

std::string UniquePipeName() {
  static int n = 0;
  return "virelo-test-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

vt::SubprocessOptions BridgeCommand(std::optional<std::string> port,
                                    std::optional<std::string> token,
                                    std::optional<std::string> pipe) {
  auto o = vt::wineCommand(vt::bridgeExe(), {"--serve-pipe"});
  o.env["LC_ALL"] = "C.UTF-8";  // how Wine reads the Unix environment into UTF-16
  o.env["VIRELO_BRIDGE_PORT"] = port;
  o.env["VIRELO_BRIDGE_TOKEN"] = token;
  o.env["VIRELO_PIPE_NAME"] = pipe;
  return o;
}

// Accepts one connection, checks its request line and sends `reply` in one send. Gives up
// as soon as one of `watched` ends first (the bridge, or the client the connection is
// for): what it printed then says what went wrong, with no need to wait out the limit.
vt::Fd AcceptHandshake(vt::TcpListener& listener, const std::string& role, const std::string& reply,
                       std::initializer_list<vt::Subprocess*> watched = {}) {
  vt::Fd c;
  const auto deadline = std::chrono::steady_clock::now() + Wait();
  while (!c && std::chrono::steady_clock::now() < deadline) {
    c = listener.accept(watched.size() ? 100ms : Wait());
    if (c) break;
    for (vt::Subprocess* process : watched) {
      if (auto status = process->waitFor(0ms)) {
        ADD_FAILURE() << "no " << role << " connection: a process ended first with "
                      << status->code << ": " << process->stdoutText() << process->stderrText();
        return c;
      }
    }
  }
  EXPECT_TRUE(c) << "no " << role << " connection";
  if (!c) return c;
  EXPECT_EQ(vt::recvLine(c.get(), Wait()).value_or("<none>"), role + " " + kToken + "\n");
  EXPECT_TRUE(vt::sendAll(c.get(), reply));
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

// Threads of the bridge: the 64-bit loader runs the .exe in the very process it was started
// as (the preloader execs into it), so that process's /proc/<pid>/task counts the bridge's
// threads. (The 32-bit loader would hand it to another process and run start.exe here.)
// A console event must reach the bridge itself, not a loader that handed it to another process.
::testing::AssertionResult IsTheBridge(pid_t pid) {
  const std::string command = vt::commandOf(pid);
  if (command.ends_with("VireloBridge.exe")) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the process started is not the bridge but: " << command;
}

// -1 when the process is not the bridge (said once per process).
int ThreadCount(pid_t pid) {
  static pid_t saidOf = -1;
  const std::string command = vt::commandOf(pid);
  if (!command.ends_with("VireloBridge.exe")) {
    if (std::exchange(saidOf, pid) != pid) ADD_FAILURE() << "not the bridge: " << command;
    return -1;
  }
  DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!tasks) return -1;
  int count = 0;
  while (dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

// True once the bridge runs exactly `expected` threads.
bool ThreadCountReaches(pid_t pid, int expected, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (int n; (n = ThreadCount(pid)) != expected;) {
    if (n < 0 || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

int CountOf(const std::string& text, const std::string& word) {
  int n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

class ServePipe : public ::testing::Test {
 protected:
  void StartBridge(std::optional<std::string> pipeName) {
    bridge_ = std::make_unique<vt::Subprocess>(
        BridgeCommand(std::to_string(host_.port()), kToken, pipeName));
  }
  void StartReady() {
    StartBridge(pipe_);
    control_ = AcceptHandshake(host_, "CONTROL", "OK\n", {bridge_.get()});
    ASSERT_TRUE(bridge_->waitStdoutContains(kReady, Wait())) << bridge_->stderrText();
  }
  std::unique_ptr<vt::Subprocess> Client(std::vector<std::string> args,
                                         const std::string& pipe = {}) {
    args.insert(args.begin(), pipe.empty() ? pipe_ : pipe);
    return std::make_unique<vt::Subprocess>(
        vt::wineCommand(vt::windowsProgram("pipe_client.exe"), args));
  }
  // The client's report line ("read <count> <digest> <error>"), after it ended.
  static std::string Report(vt::Subprocess& client) {
    auto status = client.waitAll(Wait());
    EXPECT_TRUE(status && status->code == 0)
        << (status ? "the client failed: " : "the client did not end: ") << client.stdoutText()
        << client.stderrText();
    std::string out = client.stdoutText();
    auto at = out.find("read ");
    if (at == std::string::npos) return "<no report> " + out;
    return out.substr(at, out.find('\r', at) - at);
  }
  void EndRun() {
    control_.reset();
    auto status = bridge_->waitAll(Wait(kEndWait));
    ASSERT_TRUE(status) << "the run did not end when the host closed CONTROL";
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(bridge_->stdoutText(), kReady);
    EXPECT_EQ(bridge_->stderrText(), "");
  }
  void TearDown() override {
    control_.reset();
    // After a failure the run may never end: it is killed with its Subprocess, not waited for
    // once more.
    if (bridge_ && !HasFailure()) bridge_->waitAll(Wait(kEndWait));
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
      {"0", kToken},          {"65536", kToken}, {"-1", kToken},       {"abc", kToken},
      {std::nullopt, kToken}, {"", kToken},      {good, std::nullopt}, {good, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("port " + c.port.value_or("<unset>") + ", token " + c.token.value_or("<unset>"));
    auto r = vt::run(BridgeCommand(c.port, c.token, UniquePipeName()), Wait());
    ASSERT_TRUE(r.status) << "the run did not end";
    EXPECT_EQ(r.status->code, 2);
    EXPECT_EQ(r.err, kMissing);
    EXPECT_EQ(r.out, "");
  }
}

// A pipe name too long for any instance: the run ends with 4 before it asks the host for
// anything, since it has no pipe to serve.
TEST(ServePipeSettings, APipeThatCannotBeCreatedEndsWithCodeFour) {
  vt::TcpListener host;
  vt::Subprocess bridge(BridgeCommand(std::to_string(host.port()), kToken, std::string(300, 'n')));
  std::optional<vt::ExitStatus> status;
  const auto deadline = std::chrono::steady_clock::now() + Wait();
  while (!status && std::chrono::steady_clock::now() < deadline) {
    status = bridge.waitFor(100ms);
    if (!status && host.accept(0ms)) {
      ADD_FAILURE() << "the run connected CONTROL without a pipe to serve";
      break;
    }
  }
  ASSERT_TRUE(status) << "the run did not end";
  EXPECT_EQ(status->code, 4);
  bridge.waitAll(Wait());
  EXPECT_EQ(bridge.stdoutText(), "");
  EXPECT_EQ(bridge.stderrText(), "");
}

// No switch at all runs this mode too, and arguments after the switch are ignored.
TEST(ServePipeSettings, NoSwitchAndServePipeSwitchRunTheSameMode) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--serve-pipe", "--launch"}}) {
    SCOPED_TRACE(std::to_string(args.size()) + " arguments");
    auto options = BridgeCommand("0", kToken, UniquePipeName());
    options.argv.resize(2);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto r = vt::run(options, Wait());
    ASSERT_TRUE(r.status) << "the run did not end";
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
    auto status = bridge.waitAll(Wait());
    ASSERT_TRUE(status) << "the run did not end after its refusal";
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
      EXPECT_TRUE(bridge.waitStdoutContains(kReady, Wait()));
      control.reset();
    }
    // A refused run must end on its own, with the connection still open.
    auto status = bridge.waitAll(Wait(kEndWait));
    ASSERT_TRUE(status) << "the run did not end " << (c.accepted ? "when CONTROL closed" : "");
    EXPECT_EQ(status->code, c.accepted ? 0 : 5);
    EXPECT_EQ(bridge.stdoutText(), c.accepted ? kReady : "");
    EXPECT_EQ(bridge.stderrText(), "");
  }
}

TEST(ServePipeHandshake, NothingListeningEndsWithCodeFive) {
  auto r =
      vt::run(BridgeCommand(std::to_string(vt::unusedPort()), kToken, UniquePipeName()), Wait());
  ASSERT_TRUE(r.status) << "the run did not end";
  EXPECT_EQ(r.status->code, 5);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// One run from start to end: no readiness before CONTROL is accepted, a client that came
// before the listeners is served, the default pipe name, bytes on CONTROL ignored, and the
// end as soon as the host closes CONTROL even with a relay still open.
TEST_F(ServePipe, LivesExactlyAsLongAsTheControlConnection) {
  StartBridge(std::nullopt);
  vt::Fd control = host_.accept(Wait());
  ASSERT_TRUE(control);
  ASSERT_EQ(vt::recvLine(control.get(), Wait()).value_or(""), "CONTROL " + kToken + "\n");
  // The instances exist already while the bridge waits for our reply: a client can open
  // one now, before any listener runs.
  auto early = Client({"--send", "5"}, "VireloClientJSONRPC");
  ASSERT_TRUE(early->waitStdoutContains("sent 5", Wait())) << early->stdoutText();
  EXPECT_EQ(bridge_->stdoutText(), "") << "ready before CONTROL was accepted";
  ASSERT_TRUE(vt::sendAll(control.get(), "OK\n"));
  control_ = std::move(control);
  ASSERT_TRUE(bridge_->waitStdoutContains(kReady, Wait()));

  vt::Fd proxy = AcceptHandshake(host_, "PROXY", "OK\n", {bridge_.get(), early.get()});
  EXPECT_EQ(vt::recvExact(proxy.get(), 5, Wait()), pattern::Bytes(1, 5));
  ASSERT_TRUE(vt::sendAll(control_.get(), std::string(5000, 'x') + std::string("\n\0ignored", 9)));
  ASSERT_TRUE(vt::sendAll(proxy.get(), "after the noise"));
  ASSERT_TRUE(early->waitStdoutContains("got 15", Wait())) << "the run ended or the relay broke";

  EndRun();  // the relay above is still open
}

TEST_F(ServePipe, BytesCrossBothWaysExactlyAndInOrder) {
  StartReady();
  const std::size_t kBulk = 3 * 1024 * 1024 + 12345;  // many chunks, not a multiple of one
  auto client = Client({"--send", std::to_string(kBulk), "--seed", "7"});
  // Payload in the same send as the reply line: the handshake must not swallow it.
  const std::string first = pattern::Bytes(8, 4000);
  vt::Fd proxy = AcceptHandshake(host_, "PROXY", "OK\n" + first, {bridge_.get(), client.get()});

  auto up = vt::recvExact(proxy.get(), kBulk, Wait());
  ASSERT_TRUE(up);
  EXPECT_TRUE(*up == pattern::Bytes(7, kBulk)) << "client bytes changed on the way";
  const std::string down = pattern::Bytes(9, kBulk);
  ASSERT_TRUE(vt::sendAll(proxy.get(), down));
  proxy.reset();  // the host closes: the client reads everything, then the pipe breaks

  EXPECT_EQ(Report(*client), "read " + pattern::DigestOf(first + down) + " 109");
  EndRun();
}

TEST_F(ServePipe, ThreeClientsAtOnceEachOnItsOwnConnection) {
  StartReady();
  const std::size_t kUp = 200000;
  std::vector<std::unique_ptr<vt::Subprocess>> clients;
  for (int seed : {11, 12, 13})
    clients.push_back(Client({"--send", std::to_string(kUp), "--seed", std::to_string(seed)}));

  // All three relays are open before any is answered.
  std::vector<vt::Fd> proxies;
  for (int i = 0; i < 3; ++i)
    proxies.push_back(AcceptHandshake(host_, "PROXY", "OK\n", {bridge_.get()}));
  std::set<int> seen;
  for (auto& proxy : proxies) {
    auto up = vt::recvExact(proxy.get(), kUp, Wait());
    ASSERT_TRUE(up);
    int seed = 0;
    for (int s : {11, 12, 13})
      if (*up == pattern::Bytes(s, kUp)) seed = s;
    ASSERT_NE(seed, 0) << "bytes of one client mixed or changed";
    seen.insert(seed);
    ASSERT_TRUE(vt::sendAll(proxy.get(), pattern::Bytes(seed + 100, 70000)));
    proxy.reset();
  }
  EXPECT_EQ(seen.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Report(*clients[i]),
              "read " + pattern::DigestOf(pattern::Bytes(111 + i, 70000)) + " 109");
  EndRun();
}

TEST_F(ServePipe, RefusedProxyDropsOnlyThatClient) {
  StartReady();
  auto kept = Client({"--send", "10", "--seed", "21"});
  vt::Fd keptProxy = AcceptHandshake(host_, "PROXY", "OK\n", {bridge_.get(), kept.get()});
  ASSERT_EQ(vt::recvExact(keptProxy.get(), 10, Wait()), pattern::Bytes(21, 10));

  auto dropped = Client({});
  vt::Fd refused = AcceptHandshake(host_, "PROXY", "DENIED\n", {bridge_.get(), dropped.get()});
  EXPECT_TRUE(vt::recvUntilClose(refused.get(), Wait()).value_or("x").empty())
      << "nothing may be relayed";
  EXPECT_EQ(Report(*dropped).substr(0, 7), "read 0 ");

  ASSERT_TRUE(vt::sendAll(keptProxy.get(), "still here"));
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
  vt::Fd proxy = AcceptHandshake(host_, "PROXY", "OK\n", {bridge_.get(), client.get()});
  ASSERT_TRUE(client->waitAll(Wait())) << "the client did not end";
  EXPECT_TRUE(BridgeSocketClosed(PeerPort(proxy.get()), Wait())) << "the relay did not end";
  // Shut down after every byte, in order.
  EXPECT_EQ(vt::recvUntilClose(proxy.get(), Wait()), pattern::Bytes(31, kUp));
  EndRun();
}

// The host answers and closes at once; the client reads only after the relay has ended.
TEST_F(ServePipe, AnswerStaysReadableAfterTheRelayEnds) {
  StartReady();
  auto client = Client({"--send", "100", "--seed", "41", "--wait-line"});
  vt::Fd proxy = AcceptHandshake(host_, "PROXY", "OK\n", {bridge_.get(), client.get()});
  ASSERT_EQ(vt::recvExact(proxy.get(), 100, Wait()), pattern::Bytes(41, 100));
  const std::string answer = pattern::Bytes(42, 60000);  // fits the pipe's buffer
  ASSERT_TRUE(vt::sendAll(proxy.get(), answer));
  uint16_t bridgePort = PeerPort(proxy.get());
  proxy.reset();
  ASSERT_TRUE(BridgeSocketClosed(bridgePort, Wait()));
  // The relay closes the instance right after the socket; give it that moment.
  std::this_thread::sleep_for(500ms);
  client->writeStdin("go\n");
  EXPECT_EQ(Report(*client), "read " + pattern::DigestOf(answer) + " 109");
  EndRun();
}

// Clients that open the pipe and close it before the listeners call ConnectNamedPipe (they
// came while CONTROL was unanswered) cost no listener: the next client is served.
TEST_F(ServePipe, ClientsThatLeaveBeforeTheListenersStartCostNoListener) {
  StartBridge(pipe_);
  vt::Fd control = host_.accept(Wait());
  ASSERT_TRUE(control) << "no CONTROL connection";
  ASSERT_EQ(vt::recvLine(control.get(), Wait()).value_or(""), "CONTROL " + kToken + "\n");
  for (int i = 0; i < 2; ++i) {  // one on each of the run's first two instances
    auto leaver = Client({"--no-read"});
    auto status = leaver->waitAll(Wait());
    ASSERT_TRUE(status && status->code == 0) << "client " << i << ": " << leaver->stdoutText();
  }
  ASSERT_TRUE(vt::sendAll(control.get(), "OK\n"));
  control_ = std::move(control);
  ASSERT_TRUE(bridge_->waitStdoutContains(kReady, Wait()));

  auto served = Client({"--send", "3", "--seed", "61"});
  ASSERT_TRUE(served->waitStdout(
      [](const std::string& out) {
        return out.find("sent 3") != std::string::npos ||
               out.find("open-failed") != std::string::npos;
      },
      Wait()))
      << served->stdoutText();
  ASSERT_EQ(served->stdoutText().find("open-failed"), std::string::npos)
      << "no listener left after two clients that left early: " << served->stdoutText();
  vt::Fd proxy = AcceptHandshake(host_, "PROXY", "OK\n", {bridge_.get(), served.get()});
  ASSERT_TRUE(proxy);
  EXPECT_EQ(vt::recvExact(proxy.get(), 3, Wait()), pattern::Bytes(61, 3));
  proxy.reset();
  EXPECT_EQ(Report(*served), "read " + pattern::DigestOf("") + " 109");
  EndRun();
}

// Each relay's thread handle is closed once the thread is started: many clients one after
// another leave the bridge's thread handles where the first client left them.
TEST_F(ServePipe, ClientsOneAfterAnotherLeaveNoThreadHandlesOpen) {
  constexpr int kClients = 17;
  StartReady();
  vt::Subprocess cycles(vt::wineCommand(vt::windowsProgram("pipe_cycles.exe"),
                                        {pipe_, std::to_string(kClients)}));
  for (int i = 0; i < kClients; ++i) {
    vt::Fd proxy = AcceptHandshake(host_, "PROXY", "OK\n", {bridge_.get(), &cycles});
    ASSERT_TRUE(proxy) << "client " << i << ": " << cycles.stdoutText();
    ASSERT_EQ(vt::recvLine(proxy.get(), Wait()).value_or(""), "client " + std::to_string(i) + "\n");
  }  // each closed at once: the client's read breaks and it goes
  auto status = cycles.waitAll(Wait());
  ASSERT_TRUE(status && status->code == 0) << cycles.stdoutText();
  std::istringstream out(cycles.stdoutText());
  std::vector<long> counts;
  for (std::string word; out >> word;) {
    if (word == "server-threads") {
      long count = -1;
      out >> count;
      counts.push_back(count);
    }
  }
  ASSERT_EQ(counts.size(), 2u) << cycles.stdoutText();
  EXPECT_GT(counts[0], 0) << "no thread handle seen at all";
  EXPECT_LT(counts[1] - counts[0], kClients / 4)
      << "the bridge's thread handles went from " << counts[0] << " to " << counts[1]
      << " over " << kClients - 1 << " clients";
  EndRun();
}

// SIGINT to the process the 64-bit loader started (the bridge) arrives as CTRL_C_EVENT.
TEST_F(ServePipe, ConsoleControlEventEndsListenersAndWaitingRelays) {
  StartReady();
  auto waiting = Client({});
  vt::Fd proxy = AcceptHandshake(host_, "PROXY", "OK\n", {bridge_.get(), waiting.get()});
  ASSERT_TRUE(vt::sendAll(proxy.get(), "hello"));
  ASSERT_TRUE(waiting->waitStdoutContains("got 5", Wait()));  // now it waits on its pipe
  auto handshaking = Client({});
  vt::Fd unanswered = host_.accept(Wait());
  ASSERT_TRUE(unanswered);
  ASSERT_EQ(vt::recvLine(unanswered.get(), Wait()).value_or(""), "PROXY " + kToken + "\n");

  ASSERT_TRUE(IsTheBridge(bridge_->pid()));
  bridge_->signal(SIGINT);
  EXPECT_TRUE(BridgeSocketClosed(PeerPort(proxy.get()), Wait())) << "the waiting relay did not end";
  // Well within the handshake's own limit.
  EXPECT_TRUE(BridgeSocketClosed(PeerPort(unanswered.get()), 5s))
      << "the relay in its handshake did not end";
  EXPECT_EQ(Report(*waiting), "read " + pattern::DigestOf("hello") + " 109");
  EXPECT_EQ(Report(*handshaking).substr(0, 7), "read 0 ");
  auto late = Client({});
  ASSERT_TRUE(late->waitAll(Wait())) << "the late client did not end";
  EXPECT_NE(late->stdoutText().find("open-failed"), std::string::npos) << "a listener still serves";

  // The run itself still waits on CONTROL; the next byte there ends it normally.
  EXPECT_FALSE(bridge_->waitFor(0ms).has_value());
  ASSERT_TRUE(vt::sendAll(control_.get(), "x"));
  auto status = bridge_->waitAll(Wait());
  ASSERT_TRUE(status) << "the run did not end at the byte on CONTROL";
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(bridge_->stdoutText(), kReady);
}

// The cap: 64 relays at once. Clients beyond it find the pipe busy, since no instance
// waits for them, and no relay thread is started for them; each gets in (WaitNamedPipe)
// once an earlier relay has ended. The relays already running lose nothing.
TEST_F(ServePipe, AtMostSixtyFourRelaysTheRestFindThePipeBusy) {
  constexpr int kCap = 64, kMore = 6;
  StartReady();
  const pid_t pid = bridge_->pid();
  const int idle = ThreadCount(pid);
  vt::Subprocess crowd(vt::wineCommand(vt::windowsProgram("pipe_crowd.exe"),
                                       {pipe_, std::to_string(kCap), std::to_string(kMore)}));
  std::vector<vt::Fd> proxies(kCap + kMore);  // by client number
  auto acceptClient = [&]() -> int {
    vt::Fd proxy = AcceptHandshake(host_, "PROXY", "OK\n", {bridge_.get(), &crowd});
    if (!proxy) return -1;
    std::string line = vt::recvLine(proxy.get(), Wait()).value_or("");
    if (line.rfind("client ", 0) != 0) return -1;
    int i = std::atoi(line.c_str() + 7);
    if (i < 0 || i >= kCap + kMore || proxies[i]) return -1;
    proxies[i] = std::move(proxy);
    return i;
  };
  for (int n = 0; n < kCap; ++n)
    ASSERT_GE(acceptClient(), 0) << "client " << n << " of the first " << kCap;
  ASSERT_TRUE(crowd.waitStdoutContains("opened " + std::to_string(kCap), Wait()))
      << crowd.stdoutText();

  ASSERT_TRUE(crowd.waitStdout(
      [](const std::string& out) {
        return CountOf(out, "busy ") == kMore || CountOf(out, "opened ") > 1;
      },
      Wait()))
      << crowd.stdoutText();
  EXPECT_FALSE(host_.accept(3s)) << "a client beyond the cap was relayed";
  EXPECT_EQ(CountOf(crowd.stdoutText(), "opened "), 1) << crowd.stdoutText();
  const int atCap = ThreadCount(pid);
  EXPECT_LE(atCap - idle, 2 * kCap) << "threads idle " << idle << ", at the cap " << atCap;

  // Each relay that ends lets one more client in.
  for (int n = 0; n < kMore; ++n) {
    ASSERT_TRUE(vt::sendAll(proxies[n].get(), "bye"));
    proxies[n].reset();
    int i = acceptClient();
    ASSERT_GE(i, kCap) << "no client beyond the cap got in after relay " << n << " ended";
  }
  EXPECT_LE(ThreadCount(pid) - idle, 2 * kCap);
  ASSERT_TRUE(crowd.waitStdout(
      [](const std::string& out) { return CountOf(out, "opened ") == 1 + kMore; }, Wait()))
      << crowd.stdoutText();

  // The waiting disturbed none of the relays that were running.
  for (int i = kMore; i < kCap; ++i)
    EXPECT_FALSE(vt::waitPeerClosed(proxies[i].get(), 0ms)) << "relay " << i;
  for (auto& proxy : proxies) proxy.reset();
  auto status = crowd.waitAll(Wait());
  ASSERT_TRUE(status) << "the crowd of clients did not end";
  EXPECT_EQ(status->code, 0) << crowd.stdoutText();
  EXPECT_EQ(CountOf(crowd.stdoutText(), "ended "), kMore);
  EXPECT_EQ(CountOf(crowd.stdoutText(), "open-failed"), 0);
  EXPECT_TRUE(ThreadCountReaches(pid, idle, Wait()))
      << "relay threads left: " << ThreadCount(pid) - idle;
  EndRun();
}

// A host that takes a PROXY connection and never answers costs only that client its pipe,
// after ten seconds; its relay thread ends. A host that answers within the limit is served.
TEST_F(ServePipe, SilentProxyHostDropsItsClientAtTheLimit) {
  SetBudget(55s);
  StartReady();
  const pid_t pid = bridge_->pid();
  const int idle = ThreadCount(pid);

  auto dropped = Client({"--send", "3", "--seed", "51"});
  vt::Fd unanswered = host_.accept(Wait());
  ASSERT_TRUE(unanswered);
  ASSERT_EQ(vt::recvLine(unanswered.get(), Wait()).value_or(""), "PROXY " + kToken + "\n");
  const auto asked = std::chrono::steady_clock::now();

  auto served = Client({"--send", "4", "--seed", "52"});
  vt::Fd late = host_.accept(Wait());
  ASSERT_TRUE(late);
  ASSERT_EQ(vt::recvLine(late.get(), Wait()).value_or(""), "PROXY " + kToken + "\n");
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + 7s);
  ASSERT_TRUE(vt::sendAll(late.get(), "OK\n"));
  EXPECT_EQ(vt::recvExact(late.get(), 4, Wait()), pattern::Bytes(52, 4))
      << "answered within the limit, not served";

  EXPECT_TRUE(BridgeSocketClosed(PeerPort(unanswered.get()), Wait()))
      << "the unanswered relay did not give up";
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(waited, 9s);
  EXPECT_LE(waited, 16s);
  EXPECT_EQ(Report(*dropped).substr(0, 7), "read 0 ");
  // Only the served relay's two threads are left.
  EXPECT_TRUE(ThreadCountReaches(pid, idle + 2, 10s))
      << "threads beyond idle: " << ThreadCount(pid) - idle;

  ASSERT_TRUE(vt::sendAll(late.get(), "bye"));
  late.reset();
  EXPECT_EQ(Report(*served), "read " + pattern::DigestOf("bye") + " 109");
  EndRun();
}

// Wine shows these only in its traces of the calls (it enforces neither pipe flag, see the
// bridge's CreatePipeInstance): every instance turns remote clients away, only the run's
// first insists on being the first of its name, and every socket the bridge connects has
// TCP_NODELAY, so that small writes do not wait for acknowledgements.
TEST_F(ServePipe, FlagsThatOnlyWinesTracesShow) {
  auto options = BridgeCommand(std::to_string(host_.port()), kToken, pipe_);
  options.env["WINEDEBUG"] = "+sync,+winsock";
  bridge_ = std::make_unique<vt::Subprocess>(options);
  control_ = AcceptHandshake(host_, "CONTROL", "OK\n", {bridge_.get()});
  ASSERT_TRUE(bridge_->waitStdoutContains(kReady, Wait()));
  auto client = Client({"--send", "1"});  // a listener creates the instance behind it
  vt::Fd proxy = AcceptHandshake(host_, "PROXY", "OK\n", {bridge_.get(), client.get()});
  ASSERT_EQ(vt::recvExact(proxy.get(), 1, Wait()), pattern::Bytes(1, 1));
  proxy.reset();
  Report(*client);
  control_.reset();
  auto status = bridge_->waitAll(Wait(kEndWait));
  ASSERT_TRUE(status) << "the run did not end when the host closed CONTROL";
  EXPECT_EQ(status->code, 0);

  // CreateNamedPipeW (L"\\\\.\\pipe\\<name>", <open mode>, <pipe mode>, ...)
  // WSASocketW created 0x<socket>
  // setsockopt socket 0x<socket>, level IPPROTO_TCP, name TCP_NODELAY, optval <address> (1), ...
  // connect socket 0x<socket>, addr { ... }
  std::istringstream trace(bridge_->stderrText());
  const std::string call = "CreateNamedPipeW (", name = "\\\\" + pipe_ + "\", ";
  std::vector<std::pair<unsigned long, unsigned long>> creates;
  std::map<std::string, bool> noDelay;  // by socket, since it was created
  int connects = 0;
  auto socketAfter = [](const std::string& line, const std::string& word) {
    auto at = line.find(word);
    if (at == std::string::npos) return std::string();
    at += word.size();
    return line.substr(at, line.find_first_of(", \r", at) - at);
  };
  for (std::string line; std::getline(trace, line);) {
    if (auto created = socketAfter(line, "WSASocketW created "); !created.empty())
      noDelay[created] = false;
    if (line.find("name TCP_NODELAY") != std::string::npos &&
        line.find(" (1), ") != std::string::npos)
      noDelay[socketAfter(line, ":setsockopt socket ")] = true;
    if (auto connected = socketAfter(line, ":connect socket "); !connected.empty()) {
      ++connects;
      EXPECT_TRUE(noDelay[connected]) << "socket " << connected << " connected without TCP_NODELAY";
    }
    auto at = line.find(name);
    if (line.find(call) == std::string::npos || at == std::string::npos) continue;
    char* end = nullptr;
    unsigned long open = std::strtoul(line.c_str() + at + name.size(), &end, 16);
    unsigned long mode = std::strtoul(end + 2, nullptr, 16);
    creates.emplace_back(open, mode);
  }
  EXPECT_EQ(connects, 2) << "CONTROL and one PROXY:\n" << bridge_->stderrText();
  ASSERT_GE(creates.size(), 3u) << "two at the start, one behind the client:\n"
                                << bridge_->stderrText();
  for (std::size_t i = 0; i < creates.size(); ++i) {
    SCOPED_TRACE("instance " + std::to_string(i));
    EXPECT_TRUE(creates[i].second & 0x8) << "PIPE_REJECT_REMOTE_CLIENTS missing";
    EXPECT_EQ((creates[i].first & 0x80000) != 0, i == 0) << "FILE_FLAG_FIRST_PIPE_INSTANCE";
  }
}

// A host that takes CONTROL and never answers ends the run with 5 after thirty seconds,
// with nothing printed; a host that answers late but within them is served.
TEST(ServePipeHandshake, SilentControlHostEndsTheRunAtTheLimit) {
  SetBudget(55s);
  vt::TcpListener silentHost, lateHost;
  vt::Subprocess silent(BridgeCommand(std::to_string(silentHost.port()), kToken, UniquePipeName()));
  vt::Subprocess late(BridgeCommand(std::to_string(lateHost.port()), kToken, UniquePipeName()));
  vt::Fd silentControl = silentHost.accept(Wait());
  ASSERT_TRUE(silentControl);
  ASSERT_EQ(vt::recvLine(silentControl.get(), Wait()).value_or(""), "CONTROL " + kToken + "\n");
  const auto asked = std::chrono::steady_clock::now();
  vt::Fd lateControl = lateHost.accept(Wait());
  ASSERT_TRUE(lateControl);
  ASSERT_EQ(vt::recvLine(lateControl.get(), Wait()).value_or(""), "CONTROL " + kToken + "\n");

  std::this_thread::sleep_until(std::chrono::steady_clock::now() + 20s);
  ASSERT_TRUE(vt::sendAll(lateControl.get(), "OK\n"));
  EXPECT_TRUE(late.waitStdoutContains(kReady, Wait())) << "answered within the limit, not served";

  auto status = silent.waitFor(Wait());
  const auto waited = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(status) << "still waiting for the silent host";
  EXPECT_EQ(status->code, 5);
  EXPECT_GE(waited, 29s);
  EXPECT_LE(waited, 40s);
  silent.waitAll(Wait());
  EXPECT_EQ(silent.stdoutText(), "");
  EXPECT_EQ(silent.stderrText(), "");

  lateControl.reset();
  status = late.waitAll(Wait());
  ASSERT_TRUE(status) << "the run did not end when the host closed CONTROL";
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(late.stdoutText(), kReady);
}

// A console control event while the host has not answered CONTROL ends the run at once.
TEST(ServePipeHandshake, ConsoleControlEventDuringTheControlHandshakeEndsWithFive) {
  vt::TcpListener host;
  vt::Subprocess bridge(BridgeCommand(std::to_string(host.port()), kToken, UniquePipeName()));
  vt::Fd control = host.accept(Wait());
  ASSERT_TRUE(control);
  ASSERT_EQ(vt::recvLine(control.get(), Wait()).value_or(""), "CONTROL " + kToken + "\n");
  ASSERT_TRUE(IsTheBridge(bridge.pid()));
  bridge.signal(SIGINT);
  const auto signalled = std::chrono::steady_clock::now();
  auto status = bridge.waitFor(Wait(5s));
  ASSERT_TRUE(status) << "the run did not end at the console event";
  EXPECT_LE(std::chrono::steady_clock::now() - signalled, 5s) << "not at once";
  EXPECT_EQ(status->code, 5);
  bridge.waitAll(Wait());
  EXPECT_EQ(bridge.stdoutText(), "");
  EXPECT_EQ(bridge.stderrText(), "");
}

}  // namespace
