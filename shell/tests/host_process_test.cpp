// The host's runs with real child processes standing in for the host.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "child_probes.h"
#include "fake_platform.h"
#include "host_client.h"
#include "host_process.h"

namespace virelo::shell {
namespace {

using namespace std::chrono_literals;
using test_support::gone;
using test_support::readPid;
using test_support::TempDir;

std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
  return path;
}

struct TestPipe {
  UniqueFd read, write;
  TestPipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(write.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

// Runs a host that prints `output` (printf format) and then stays alive past the wait, so that
// the end of its output can never be what completes a line.
int64_t portFromHost(const std::string& output) {
  TempDir dir;
  auto host = writeScript(dir.path() / "host", "printf '" + output + "'\nexec sleep 600\n");
  LaunchError error;
  auto run = launchService(host, &error);
  EXPECT_TRUE(run) << error.description;
  if (!run) return -1;
  const int64_t port = waitForHostPort(run->stdoutRead.get(), 20);
  kill(run->process->pid(), SIGKILL);
  return port;
}

TEST(WaitForHostPort, AnnouncementsFromARealProcess) {
  // A rejected line is followed by a valid announcement of port 1, which must then win.
  const std::string next = "VIRELO_HOST_PORT=1\\n";
  struct Case {
    std::string output;
    int64_t port;
  } cases[] = {
      {"starting\\nVIRELO_HOST_PORT=8080\\n", 8080},
      {"VIRELO_HOST_PORT= 443 \\r\\n", 443},
      {"VIRELO_HOST_PORT=+80\\n", 80},
      {"VIRELO_HOST_PORT=8080", 8080},  // no line end at all: taken once nothing more follows
      {"VIRELO_HOST_PORT=7001\\nVIRELO_HOST_PORT=7002\\n", 7001},
      {"\\377\\376 not utf-8\\nVIRELO_HOST_PORT=7004\\n", 7004},
      {"VIRELO_HOST_PORT=7005\\342\\200\\250", 7005},  // ended by U+2028
      {"  VIRELO_HOST_PORT=8080\\n" + next, 1},
      {"VIRELO_HOST_PORT=0\\n" + next, 1},
      {"VIRELO_HOST_PORT=-1\\n" + next, 1},
      {"VIRELO_HOST_PORT=80a\\n" + next, 1},
      {"VIRELO_HOST_PORT=\\n" + next, 1},
      {"VIRELO_HOST_PORT=99999999999999999999\\n" + next, 1},
      {"VIRELO_HOST_PORT=70000\\n" + next, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(portFromHost(c.output), c.port) << c.output;
}

TEST(WaitForHostPort, AnnouncementSplitAcrossWrites) {
  // "VIRELO_HOST_PORT=80" then "80\n": the first read alone must not count as port 80.
  TestPipe p;
  p.send("VIRELO_HOST_PORT=80");
  auto port = std::async(std::launch::async, [&] { return waitForHostPort(p.read.get(), 60, 30); });
  std::this_thread::sleep_for(200ms);
  p.send("80\n");
  EXPECT_EQ(port.get(), 8080);

  // A UTF-8 line separator split between writes ends the line once complete.
  TestPipe q;
  q.send("VIRELO_HOST_PORT=9090\xE2\x80");
  auto port2 =
      std::async(std::launch::async, [&] { return waitForHostPort(q.read.get(), 60, 30); });
  std::this_thread::sleep_for(200ms);
  q.send("\xA9");
  EXPECT_EQ(port2.get(), 9090);
}

TEST(WaitForHostPort, EndOfOutputFailsAtOnceSilenceAtTheDeadline) {
  TempDir dir;
  auto quitter = writeScript(dir.path() / "quitter", "echo starting\nexit 0\n");
  LaunchError error;
  auto run = launchService(quitter, &error);
  ASSERT_TRUE(run);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waitForHostPort(run->stdoutRead.get(), 120), 0);
  // Generous bound: only tells "at the end of output" from "at the 120 s deadline".
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);

  auto silent = writeScript(dir.path() / "silent", "exec sleep 30\n");
  auto live = launchService(silent, &error);
  ASSERT_TRUE(live);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(waitForHostPort(live->stdoutRead.get(), 0.3), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 300ms);
  kill(live->process->pid(), SIGKILL);
}

TEST(HostStdinPipe, WriteToAGoneReaderFailsWithoutSignal) {
  TestPipe p;
  p.read.reset();
  HostStdinPipe pipe(std::move(p.write));
  EXPECT_FALSE(pipe.write("token\n"));  // SIGPIPE would have ended this test program
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(HostRuns, CollectsStdoutWhileDrainingALargeStderr) {
  TempDir dir;
  auto host = writeScript(dir.path() / "host",
                          "head -c 300000 /dev/zero >&2\n"
                          "printf 'args:%s,%s\\n' \"$1\" \"$2\"\n");
  auto out = runAndCollectOutput(host, {"--check-update", "two words"});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "args:--check-update,two words\n");
  EXPECT_EQ(runAndCollectOutput(dir.path() / "missing", {}), std::nullopt);
}

// The Mac shell ignores its quit signals so as to take them on the main queue, and every shell
// ignores SIGPIPE in places; a run that inherited that would ignore the SIGTERM that ends it.
TEST(HostRuns, StartWithNoSignalIgnored) {
  if (!std::filesystem::exists("/proc/self/status")) GTEST_SKIP() << "needs /proc";
  const int ignored[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous[std::size(ignored)];
  for (size_t i = 0; i < std::size(ignored); ++i) sigaction(ignored[i], &ignore, &previous[i]);
  TempDir dir;
  const auto output = runAndCollectOutput(
      writeScript(dir.path() / "host", "exec grep SigIgn /proc/self/status\n"), {});
  for (size_t i = 0; i < std::size(ignored); ++i) sigaction(ignored[i], &previous[i], nullptr);

  ASSERT_TRUE(output && output->starts_with("SigIgn:")) << output.value_or("(no run)");
  const uint64_t mask = std::stoull(output->substr(output->find(':') + 1), nullptr, 16);
  for (const int number : ignored) EXPECT_EQ(mask >> (number - 1) & 1, 0u) << strsignal(number);
}

TEST(HostRuns, LaunchErrorCarriesTheSystemsDescription) {
  TempDir dir;
  auto notAProgram = dir.path() / "host";
  std::ofstream(notAProgram) << "\x7f"
                                "ELF garbage";
  chmod(notAProgram.c_str(), 0755);
  LaunchError error;
  EXPECT_FALSE(launchService(notAProgram, &error));
  EXPECT_EQ(error.description, std::string(strerror(error.code)));
  EXPECT_NE(error.code, 0);
}

TEST(HostRuns, CandidatesInOrderAndExecutableFilesOnly) {
  TempDir dir;
  const auto bundle = dir.path() / "Virelo.app";
  unsetenv("VIRELO_HOST_BINARY");
  const std::vector<std::filesystem::path> folders{bundle / "Contents/Helpers",
                                                   bundle / "Contents/MacOS"};
  auto candidates = hostBinaryCandidates(folders);
  ASSERT_EQ(candidates.size(), 4u);
  EXPECT_EQ(candidates[0], bundle / "Contents/Helpers/VireloHost-x64");
  EXPECT_EQ(candidates[3], bundle / "Contents/MacOS/VireloHost");

  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  setenv("VIRELO_HOST_BINARY", "relative/host", 1);
  candidates = hostBinaryCandidates(folders);
  std::filesystem::current_path(previous);
  unsetenv("VIRELO_HOST_BINARY");
  ASSERT_EQ(candidates.size(), 5u);
  EXPECT_EQ(candidates[4], dir.path() / "relative/host");

  auto plain = dir.path() / "plain";
  std::ofstream(plain) << "x";
  EXPECT_FALSE(isExecutableFile(plain));
  EXPECT_FALSE(isExecutableFile(dir.path()));  // a folder is not a program
  EXPECT_TRUE(isExecutableFile(writeScript(dir.path() / "prog", "exit 0\n")));
}

// A host that writes the descriptors it holds, as "0 1 2", to `listing`.
std::filesystem::path writeDescriptorLister(const std::filesystem::path& path,
                                            const std::filesystem::path& listing) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path)
      << "#!/usr/bin/python3\n"
      << "import os\n"
      << "d = '/proc/self/fd' if os.path.isdir('/proc/self/fd') else '/dev/fd'\n"
      << "# The listing's own descriptor is closed again by the time it is checked.\n"
      << "fds = sorted(int(f) for f in os.listdir(d) if os.path.exists(d + '/' + f))\n"
      << "with open('" << listing.string() << ".tmp', 'w') as out:\n"
      << "    out.write(' '.join(map(str, fds)))\n"
      << "os.rename('" << listing.string() << ".tmp', '" << listing.string() << "')\n";
  chmod(path.c_str(), 0755);
  return path;
}

std::string waitForListing(const std::filesystem::path& listing) {
  for (int i = 0; i < 400 && !std::filesystem::exists(listing); ++i)
    std::this_thread::sleep_for(50ms);
  std::ifstream in(listing);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(HostRuns, OnlyTheStandardDescriptorsReachEveryRun) {
  // What the shell may hold without close-on-exec: something it inherited, and libcurl's own
  // sockets (the HTTP client runs before the host starts).
  UniqueFd inherited(open("/dev/null", O_RDONLY));
  ASSERT_TRUE(inherited);
  HttpClient http;
  TempDir dir;
  const auto listing = dir.path() / "fds";

  auto host = writeDescriptorLister(dir.path() / "service", listing);
  LaunchError error;
  auto service = launchService(host, &error);
  ASSERT_TRUE(service) << error.description;
  EXPECT_EQ(waitForListing(listing), "0 1 2") << "service run";

  std::filesystem::remove(listing);
  EXPECT_TRUE(runAndCollectOutput(host, {"--check-update"}));
  EXPECT_EQ(waitForListing(listing), "0 1 2") << "update check";

  std::filesystem::remove(listing);
  EXPECT_TRUE(launchDetached(host, {"--apply-update"}));
  EXPECT_EQ(waitForListing(listing), "0 1 2") << "update apply";
}

TEST(HostRuns, UpdateCheckPastItsBoundsIsEndedAndCountsForNothing) {
  const std::string atLimit = std::to_string(kUpdateCheckOutputLimit);
  const std::string overLimit = std::to_string(kUpdateCheckOutputLimit + 1);
  struct Case {
    std::string body;
    double timeoutSeconds;
    bool collected;
  } cases[] = {
      {"head -c " + atLimit + " /dev/zero | tr '\\0' a\n", 120, true},
      {"echo 'VIRELO_UPDATE_STAGED=v|/x'\nexec sleep 300\n", 2, false},
      // Ended by its size alone, long before its time is up.
      {"head -c " + overLimit + " /dev/zero | tr '\\0' a\nexec sleep 300\n", 120, false},
      {"exec >&- 2>&-\nexec sleep 300\n", 2, false},  // output closed, process still there
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto host = writeScript(dir.path() / "host", "echo $$ > \"$0.pid\"\n" + c.body);
    const auto start = std::chrono::steady_clock::now();
    auto out = runAndCollectOutput(host, {"--check-update"}, c.timeoutSeconds);
    // Generous: only tells "ended by a bound" from "waited for the host's own end".
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << c.body;
    EXPECT_EQ(out.has_value(), c.collected) << c.body;
    if (out) {
      EXPECT_EQ(out->size(), kUpdateCheckOutputLimit) << c.body;
    }
    EXPECT_TRUE(gone(readPid(dir.path() / "host.pid"))) << c.body;
  }
}

TEST(HostRuns, AnEndedHostIsReapedAndReportedOnce) {
  TempDir dir;
  auto host = writeScript(dir.path() / "host", "read line\nexit 3\n");
  LaunchError error;
  auto run = launchService(host, &error);
  ASSERT_TRUE(run) << error.description;
  std::promise<void> ended;
  run->process->setExitHandler([&] { ended.set_value(); });
  EXPECT_TRUE(run->process->isRunning());
  run->stdinPipe->write("go\n");
  ASSERT_EQ(ended.get_future().wait_for(20s), std::future_status::ready);
  // Reaped by the time it is reported, with nobody asking.
  EXPECT_TRUE(gone(run->process->pid()));
  EXPECT_FALSE(run->process->isRunning());
  run->process->terminate();  // a reaped pid is never signalled

  // A handler set after the end runs at once; one dropped with its process never runs.
  bool late = false;
  run->process->setExitHandler([&] { late = true; });
  EXPECT_TRUE(late);
  auto other = launchService(host, &error);
  ASSERT_TRUE(other);
  const pid_t pid = other->process->pid();
  std::atomic<bool> called = false;
  other->process->setExitHandler([&] { called = true; });
  other->process.reset();
  other->stdinPipe->write("go\n");
  for (int i = 0; i < 400 && !gone(pid); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(gone(pid));
  EXPECT_FALSE(called);
}

// What a running handler uses (the platform, say) belongs to the process's owner: letting go of
// the process waits for the handler rather than leaving it to run on.
TEST(HostRuns, LettingGoOfAProcessWaitsForItsRunningExitHandler) {
  TempDir dir;
  auto host = writeScript(dir.path() / "host", "read line\nexit 0\n");
  LaunchError error;
  auto run = launchService(host, &error);
  ASSERT_TRUE(run) << error.description;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished = false;
  run->process->setExitHandler([&entered, released, &finished] {
    entered.set_value();
    released.wait_for(20s);
    finished = true;
  });
  run->stdinPipe->write("go\n");
  ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready)
      << "the exit handler did not run";
  auto letGo = std::async(std::launch::async, [&run] { run->process.reset(); });
  EXPECT_EQ(letGo.wait_for(300ms), std::future_status::timeout)
      << "the process went while its exit handler ran";
  release.set_value();
  ASSERT_EQ(letGo.wait_for(20s), std::future_status::ready)
      << "letting go did not end once the exit handler had";
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace virelo::shell
