// Host supervision on its own: its events, its hand-over, its restarts and its stop, with scripts
// as hosts.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "child_probes.h"
#include "fake_platform.h"
#include "host_supervisor.h"

namespace virelo::shell {
namespace {

using namespace std::chrono_literals;
using test_support::endPlannedRun;
using test_support::FakePlatform;
using test_support::gone;
using test_support::goneSoon;
using test_support::readPid;
using test_support::writePlannedHost;

struct Seen {
  std::vector<std::string> failures;
  std::vector<int64_t> ready;
  int restarting = 0;
  int ended = 0;
};

std::shared_ptr<HostSupervisor> supervise(FakePlatform& platform, Seen& seen) {
  HostSupervisor::Events events;
  events.startFailed = [&seen](const std::string& m) { seen.failures.push_back(m); };
  events.ready = [&seen](int64_t port) { seen.ready.push_back(port); };
  events.willQuitForUpdate = [] {};
  events.restarting = [&seen] { ++seen.restarting; };
  events.ended = [&seen] { ++seen.ended; };
  auto host = std::make_shared<HostSupervisor>(platform, std::move(events));
  host->hostPortTimeoutSeconds = 20;
  return host;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A supervisor over a planned host in the fake bundle.
struct Supervision {
  // Boots it until its first host is ready.
  bool boot(const std::vector<std::string>& plan) {
    unsetenv("VIRELO_HOST_BINARY");
    writePlannedHost(platform.bundle / "Contents/MacOS/VireloHost", dir, plan);
    host = supervise(platform, seen);
    if (!host->createToken()) return false;
    platform.dispatchBackground([host = host] { host->bootHost(); });
    return platform.runMainUntil([&] { return !seen.ready.empty(); });
  }
  // Ends run n and waits for what the supervisor makes of it.
  bool end(int n, const std::function<bool()>& until) {
    return endPlannedRun(dir, n) && platform.runMainUntil(until);
  }

  FakePlatform platform;
  std::filesystem::path dir = platform.temp / "host";
  Seen seen;
  std::shared_ptr<HostSupervisor> host;
};

TEST(HostSupervisor, AHostsOwnEndStartsAnotherWithATokenOfItsOwnButAStopDoesNot) {
  Supervision s;
  auto& platform = s.platform;
  auto& seen = s.seen;
  auto& host = s.host;
  ASSERT_TRUE(s.boot({"port 4321", "port 4322"}));
  EXPECT_EQ(host->port(), 4321);
  ASSERT_TRUE(host->process() && host->holdsStdin());
  const std::string first = host->token();
  ASSERT_EQ(first.size(), 64u);
  EXPECT_EQ(readFile(s.dir / "token-1"), first + "\n");

  ASSERT_TRUE(s.end(1, [&] { return seen.ready.size() == 2; }));
  EXPECT_EQ(seen.restarting, 1);
  EXPECT_EQ(seen.ready, (std::vector<int64_t>{4321, 4322}));
  EXPECT_EQ(host->port(), 4322);
  EXPECT_FALSE(host->isRestarting());
  ASSERT_TRUE(host->process() && host->holdsStdin());
  EXPECT_EQ(readFile(s.dir / "token-2"), host->token() + "\n");
  EXPECT_EQ(host->token().size(), 64u);
  EXPECT_NE(host->token(), first);
  // The update check belongs to the application's start only.
  EXPECT_EQ(readFile(s.dir / "others"), "--check-update\n");

  host->stop();
  EXPECT_FALSE(host->process());
  const pid_t second = readPid(s.dir / "pid-2");
  EXPECT_TRUE(goneSoon(second));
  platform.runMainUntil([&] { return seen.restarting > 1 || seen.ended > 0; }, 500ms);
  EXPECT_EQ(seen.restarting, 1);
  EXPECT_EQ(seen.ended, 0);
  EXPECT_EQ(readFile(s.dir / "runs"), "2\n");
  EXPECT_TRUE(seen.failures.empty());
}

TEST(HostSupervisor, RestartsAreBoundedWithinTheWindowAndTheNextEndIsFinal) {
  Supervision s;
  auto& platform = s.platform;
  auto& seen = s.seen;
  auto& host = s.host;
  ASSERT_TRUE(
      s.boot({"port 4001", "port 4002", "port 4003", "port 4004", "port 4005", "port 4006"}));
  // Each end after the clock moved on by `after` since the one before.
  struct Step {
    std::chrono::minutes after;
    bool restarted;
  } steps[] = {
      {0min, true},  {5min, true}, {4min, true},  // three restarts within 9 minutes
      {1min, true},   // the first one is now 10 minutes old and no longer counts
      {0min, false},  // three within the last 5 minutes: final
  };
  int n = 1;
  for (const auto& step : steps) {
    platform.now += step.after;
    const size_t readyBefore = seen.ready.size();
    ASSERT_TRUE(s.end(n, [&] { return seen.ready.size() > readyBefore || seen.ended > 0; })) << n;
    EXPECT_EQ(seen.ended, step.restarted ? 0 : 1) << "end " << n;
    EXPECT_EQ(seen.restarting, std::min(n, 4)) << "end " << n;
    ++n;
  }
  EXPECT_EQ(seen.ready.back(), 4005);
  // Given up: the dead host's stdin closed, and no start in progress.
  EXPECT_EQ(host->port(), 0);
  EXPECT_FALSE(host->process());
  EXPECT_FALSE(host->holdsStdin());
  EXPECT_FALSE(host->isRestarting());
  platform.joinBackground();
  EXPECT_EQ(readFile(s.dir / "runs"), "5\n");  // nothing started after the final end
}

TEST(HostSupervisor, AStartAfterAnEndThatNamesNoPortIsAnEndItself) {
  struct Case {
    std::string failing;
    double portTimeout;
  } cases[] = {
      {"silent", 1},   // still there when the wait ends: it is ended
      {"exit", 20},    // the end of its output ends the wait at once
      {"orphan", 20},  // so does its own end, whoever still holds its output
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    Supervision s;
    auto& seen = s.seen;
    auto& host = s.host;
    ASSERT_TRUE(s.boot({"port 4001", c.failing, "port 4003", c.failing}));
    host->hostPortTimeoutSeconds = c.portTimeout;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.end(1, [&] { return seen.ready.size() == 2; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_EQ(seen.ready, (std::vector<int64_t>{4001, 4003}));
    EXPECT_EQ(seen.restarting, 2);
    EXPECT_TRUE(goneSoon(readPid(s.dir / "pid-2")));

    // The failed start used up one of the three, and the last one failing as well is final.
    ASSERT_TRUE(s.end(3, [&] { return seen.ended > 0; }));
    EXPECT_EQ(seen.restarting, 3);
    EXPECT_EQ(seen.ready.size(), 2u);
    EXPECT_TRUE(goneSoon(readPid(s.dir / "pid-4")));
    EXPECT_FALSE(host->isRestarting());
    EXPECT_FALSE(host->process() || host->holdsStdin());
    EXPECT_TRUE(seen.failures.empty());
  }
}

TEST(HostSupervisor, NoHostIsStartedAfterAnEndWithoutASecureTokenOfItsOwn) {
  Supervision s;
  ASSERT_TRUE(s.boot({"port 4001", "port 4002"}));
  s.platform.randomWorks = false;
  // Each start after the end fails before a host runs; the third such is final.
  ASSERT_TRUE(s.end(1, [&] { return s.seen.ended > 0; }));
  EXPECT_EQ(s.seen.restarting, 3);
  EXPECT_EQ(s.seen.ready.size(), 1u);
  EXPECT_TRUE(s.host->token().empty());
  s.platform.joinBackground();
  EXPECT_EQ(readFile(s.dir / "runs"), "1\n");
}

TEST(HostSupervisor, HostKeepsWritingAfterItsPortLine) {
  // Far more than a pipe holds: a host whose output is no longer read would block or, with the
  // read end closed, die of SIGPIPE at its next line.
  FakePlatform platform;
  unsetenv("VIRELO_HOST_BINARY");
  const auto written = platform.temp / "written";
  const auto host = platform.bundle / "Contents/MacOS/VireloHost";
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host) << "#!/bin/sh\n"
                      << "[ \"$1\" = --token-stdin ] || exit 0\n"
                      << "echo VIRELO_HOST_PORT=4321\n"
                      << "i=0\n"
                      << "while [ $i -lt 4000 ]; do\n"
                      << "  echo \"log line $i: a host that has a lot to say about its day\"\n"
                      << "  i=$((i + 1))\n"
                      << "done\n"
                      << "echo done > '" << written.string() << "'\n"
                      << "exec cat > /dev/null\n";
  chmod(host.c_str(), 0755);
  Seen seen;
  auto supervisor = supervise(platform, seen);
  ASSERT_TRUE(supervisor->createToken());
  platform.dispatchBackground([supervisor] { supervisor->bootHost(); });
  ASSERT_TRUE(platform.runMainUntil([&] { return !seen.ready.empty(); }));
  ASSERT_TRUE(supervisor->process());
  for (int i = 0;
       i < 400 && !std::filesystem::exists(written) && supervisor->process()->isRunning(); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(std::filesystem::exists(written));
  EXPECT_TRUE(supervisor->process()->isRunning());
  platform.drainMain();
  EXPECT_EQ(seen.ended, 0);
  supervisor->stop();
}

TEST(HostSupervisor, StopDuringThePortWaitEndsTheHost) {
  // The user quits while the splash is up: the host has not named its port, nothing has been
  // handed over yet, and it must not outlive the shell.
  FakePlatform platform;
  unsetenv("VIRELO_HOST_BINARY");
  const auto host = platform.bundle / "Contents/MacOS/VireloHost";
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host) << "#!/bin/sh\n"
                      << "[ \"$1\" = --token-stdin ] || exit 0\n"
                      << "echo $$ > '" << (platform.temp / "pid").string() << "'\n"
                      << "exec sleep 600\n";
  chmod(host.c_str(), 0755);
  Seen seen;
  auto supervisor = supervise(platform, seen);
  ASSERT_TRUE(supervisor->createToken());
  platform.dispatchBackground([supervisor] { supervisor->bootHost(); });
  const pid_t pid = readPid(platform.temp / "pid");
  ASSERT_GT(pid, 0);

  supervisor->stop();
  for (int i = 0; i < 400 && !gone(pid); ++i) std::this_thread::sleep_for(50ms);
  const bool ended = gone(pid);
  if (!ended) kill(pid, SIGKILL);
  EXPECT_TRUE(ended);
  platform.joinBackground();
  platform.drainMain();
  EXPECT_FALSE(supervisor->process());
  EXPECT_TRUE(seen.ready.empty());
  EXPECT_TRUE(seen.failures.empty());  // no start-up alert while quitting
}

TEST(HostSupervisor, HandOverToASupervisorThatIsGoneEndsTheHost) {
  FakePlatform platform;
  unsetenv("VIRELO_HOST_BINARY");
  writePlannedHost(platform.bundle / "Contents/MacOS/VireloHost", platform.temp / "host",
                   {"port 4321"});
  Seen seen;
  auto host = supervise(platform, seen);
  host->bootHost();  // this thread plays the background queue; the hand-over is queued
  const pid_t pid = readPid(platform.temp / "host" / "pid-1");
  host.reset();
  platform.drainMain();
  for (int i = 0; i < 400 && !gone(pid); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(gone(pid));
  EXPECT_TRUE(seen.ready.empty());
}

TEST(HostSupervisor, NoHostIsTheBackendsText) {
  FakePlatform platform;
  unsetenv("VIRELO_HOST_BINARY");
  Seen seen;
  auto host = supervise(platform, seen);
  EXPECT_FALSE(host->locateHostBinary());
  host->bootHost();
  EXPECT_EQ(seen.failures, std::vector<std::string>{platform.hostNotFoundText()});
}

}  // namespace
}  // namespace virelo::shell
