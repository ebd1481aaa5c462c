// Host supervision on its own: its events, its hand-over and its stop, with scripts as hosts.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "child_probes.h"
#include "fake_platform.h"
#include "host_supervisor.h"

namespace virelo::shell {
namespace {

using namespace std::chrono_literals;
using test_support::FakePlatform;
using test_support::gone;
using test_support::readPid;

struct Seen {
  std::vector<std::string> failures;
  std::vector<int64_t> ready;
  int ended = 0;
};

std::shared_ptr<HostSupervisor> supervise(FakePlatform& platform, Seen& seen) {
  HostSupervisor::Events events;
  events.startFailed = [&seen](const std::string& m) { seen.failures.push_back(m); };
  events.ready = [&seen](int64_t port) { seen.ready.push_back(port); };
  events.willQuitForUpdate = [] {};
  events.ended = [&seen] { ++seen.ended; };
  auto host = std::make_shared<HostSupervisor>(platform, std::move(events));
  host->hostPortTimeoutSeconds = 20;
  return host;
}

// A service that announces its port and ends once `end` exists; its pid goes to `pidFile`.
void writeService(const std::filesystem::path& path, const std::filesystem::path& pidFile,
                  const std::filesystem::path& end) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n"
                      << "[ \"$1\" = --token-stdin ] || exit 0\n"
                      << "echo $$ > '" << pidFile.string() << "'\n"
                      << "echo VIRELO_HOST_PORT=4321\n"
                      << "while [ ! -e '" << end.string() << "' ]; do sleep 0.05; done\n";
  chmod(path.c_str(), 0755);
}

TEST(HostSupervisor, HandsOverThenTellsTheHostsOwnEndButNotAStop) {
  for (const bool stopFirst : {false, true}) {
    FakePlatform platform;
    unsetenv("VIRELO_HOST_BINARY");
    const auto end = platform.temp / "end";
    writeService(platform.bundle / "Contents/MacOS/VireloHost", platform.temp / "pid", end);
    Seen seen;
    auto host = supervise(platform, seen);
    ASSERT_TRUE(host->createToken());
    platform.dispatchBackground([host] { host->bootHost(); });
    ASSERT_TRUE(platform.runMainUntil([&] { return !seen.ready.empty(); }));
    EXPECT_EQ(seen.ready, std::vector<int64_t>{4321});
    EXPECT_EQ(host->port(), 4321);
    ASSERT_TRUE(host->process() && host->holdsStdin());

    if (stopFirst) host->stop();
    EXPECT_EQ(host->process() == nullptr, stopFirst);
    std::ofstream(end) << "now";
    const pid_t pid = readPid(platform.temp / "pid");
    for (int i = 0; i < 400 && !gone(pid); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(gone(pid));
    platform.runMainUntil([&] { return seen.ended > 0; }, stopFirst ? 500ms : 20s);
    EXPECT_EQ(seen.ended, stopFirst ? 0 : 1) << stopFirst;
    EXPECT_TRUE(seen.failures.empty());
  }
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
  writeService(platform.bundle / "Contents/MacOS/VireloHost", platform.temp / "pid",
               platform.temp / "never");
  Seen seen;
  auto host = supervise(platform, seen);
  host->bootHost();  // this thread plays the background queue; the hand-over is queued
  const pid_t pid = readPid(platform.temp / "pid");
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
