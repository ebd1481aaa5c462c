// Host start-up end to end: the fake platform plays the toolkit, small scripts play the host.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "app_delegate.h"
#include "bootstrap.h"
#include "child_probes.h"
#include "fake_platform.h"
#include "http_stub.h"

namespace virelo::shell {
namespace {

using namespace std::chrono_literals;
using test_support::endPlannedRun;
using test_support::FakePlatform;
using test_support::FakeWebView;
using test_support::gone;
using test_support::goneSoon;
using test_support::HttpStub;
using test_support::readPid;
using test_support::writePlannedHost;

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits (pumping nothing) until the file exists with content satisfying `ok`.
// A shell's redirection makes the file before it writes: by default, wait for its line too.
bool waitForFile(
    const std::filesystem::path& p,
    const std::function<bool(const std::string&)>& ok = [](const std::string& s) {
      return !s.empty() && s.back() == '\n';
    }) {
  for (int i = 0; i < 400; ++i) {
    if (std::filesystem::exists(p) && ok(readFile(p))) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A host stand-in: --check-update prints CHECK_OUTPUT (printf format), --apply-update records its
// arguments one per line, --token-stdin records the token line and stdin's end, then announces.
std::filesystem::path writeHost(const std::filesystem::path& path, const std::filesystem::path& log,
                                const std::string& checkOutput, const std::string& service) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n"
                      << "LOG='" << log.string() << "'\n"
                      << "case \"$1\" in\n"
                      << "--check-update) echo check >> \"$LOG/runs\"; printf '" << checkOutput
                      << "'; echo noise >&2 ;;\n"
                      << "--apply-update) printf '%s\\n' \"$@\" > \"$LOG/apply.tmp\";"
                      << " mv \"$LOG/apply.tmp\" \"$LOG/apply\" ;;\n"
                      << "--token-stdin) echo service >> \"$LOG/runs\"\n"
                      << service << "\n;;\n"
                      << "esac\n";
  chmod(path.c_str(), 0755);
  return path;
}

const std::string kGoodService =
    "echo $$ > \"$LOG/pid\"\n"
    "head -c 65 > \"$LOG/token\"\n"
    "trap 'echo TERM >> \"$LOG/events\"' TERM\n"
    "echo 'VIRELO_HOST_PORT=4321'\n"
    "cat > /dev/null\n"
    "echo EOF >> \"$LOG/events\"";

// The host's page was asked for (the view's first load is the warm-up's blank document).
bool hostPageRequested(const FakePlatform& platform) {
  return platform.webView && platform.webView->loads.size() > 1;
}

class Boot : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VIRELO_HOST_BINARY");
    log = platform.temp / "log";
    std::filesystem::create_directories(log);
  }
  void launch() {
    delegate = std::make_shared<AppDelegate>(platform);
    delegate->hostSupervisor().hostPortTimeoutSeconds = 20;
    platform.runEventLoop(*delegate);
  }
  std::string alertText() {
    return platform.alerts.empty() ? "" : platform.alerts[0].description.informativeText;
  }

  FakePlatform platform;
  std::filesystem::path log;
  std::shared_ptr<AppDelegate> delegate;
};

TEST_F(Boot, TokenOnStdinHeldOpenUntilTermination) {
  // The host lingers after the end of its input, so that it is still there for the signal: one
  // that ended at once would rightly be sent none.
  writeHost(platform.bundle / "Contents/MacOS/VireloHost", log, "",
            kGoodService + "\nsleep 2 >/dev/null 2>&1 & wait");
  launch();
  ASSERT_TRUE(platform.runMainUntil([&] { return hostPageRequested(platform); })) << alertText();
  EXPECT_EQ(delegate->hostSupervisor().port(), 4321);
  ASSERT_TRUE(delegate->hostSupervisor().process() && delegate->hostSupervisor().holdsStdin());
  EXPECT_EQ(platform.webView->loads.at(1), "http://127.0.0.1:4321/");
  ASSERT_TRUE(waitForFile(log / "token", [](auto& s) { return s.size() == 65; }));
  EXPECT_EQ(readFile(log / "token"), delegate->hostSupervisor().token() + "\n");
  EXPECT_EQ(readFile(log / "runs"), "check\nservice\n");

  // Still reading its stdin: no end seen yet.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(std::filesystem::exists(log / "events"));
  EXPECT_TRUE(delegate->hostSupervisor().process()->isRunning());

  platform.terminate();
  EXPECT_FALSE(delegate->hostSupervisor().process());
  EXPECT_FALSE(delegate->hostSupervisor().holdsStdin());
  ASSERT_TRUE(waitForFile(log / "events", [](const std::string& s) {
    return s.find("TERM") != std::string::npos && s.find("EOF") != std::string::npos;
  })) << readFile(log / "events");
  // Reaped although the shell let go of it, and its end, caused by the quit, is no news.
  ASSERT_TRUE(waitForFile(log / "pid"));
  const pid_t pid = std::stoi(readFile(log / "pid"));
  for (int i = 0; i < 400 && !gone(pid); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(gone(pid));
  platform.drainMain();
  EXPECT_TRUE(platform.alerts.empty()) << alertText();
}

TEST_F(Boot, AHostThatEndsIsStartedAgainAndThePageLoadedFromItsPort) {
  const auto dir = platform.temp / "host";
  writePlannedHost(platform.bundle / "Contents/MacOS/VireloHost", dir, {"port 4321", "port 5555"});
  launch();
  ASSERT_TRUE(platform.runMainUntil([&] { return hostPageRequested(platform); })) << alertText();
  const std::string token = delegate->hostSupervisor().token();
  FakeWebView& view = *platform.webView;
  delegate->webViewDidCommitNavigation("http://127.0.0.1:4321/");
  delegate->webViewDidFinishNavigation();
  platform.drainMain();
  ASSERT_TRUE(platform.splash->hidden);

  // The bootstrap asks after a socket of its closed: the host that runs is confirmed, one that
  // has ended is not, though the shell has not taken in its end yet.
  auto confirmations = [&] {
    return std::count(view.scripts.begin(), view.scripts.end(), kHostConfirmedScript);
  };
  delegate->didReceiveScriptMessage({"virelo", R"({"type":"host:check"})"});
  EXPECT_EQ(confirmations(), 1);
  ASSERT_TRUE(endPlannedRun(dir, 1));
  delegate->didReceiveScriptMessage({"virelo", R"({"type":"host:check"})"});
  EXPECT_EQ(confirmations(), 1);

  // The old page is discarded at the end, before another host is started, and its token dies.
  ASSERT_TRUE(platform.runMainUntil([&] { return view.discards > 0; })) << alertText();
  EXPECT_EQ(view.loadsAtDiscard, std::vector<size_t>{2});
  EXPECT_EQ(view.scripts.back(), kHostGoneScript);
  EXPECT_TRUE(delegate->hostSupervisor().token().empty());
  EXPECT_EQ(delegate->decidePolicyForNavigationAction({"about:blank", false}),
            NavigationPolicy::Allow);
  delegate->webViewDidCommitNavigation("about:blank");
  delegate->webViewDidFinishNavigation();
  delegate->didReceiveScriptMessage({"virelo", R"({"type":"host:check"})"});
  EXPECT_EQ(confirmations(), 1);

  ASSERT_TRUE(platform.runMainUntil([&] { return view.loads.size() == 3; })) << alertText();
  EXPECT_FALSE(platform.splash->hidden);
  EXPECT_EQ(platform.splash->shows, 1);
  EXPECT_EQ(platform.count("createWebView"), 1u);
  EXPECT_EQ(view.discards, 1);
  EXPECT_EQ(view.loads[2], "http://127.0.0.1:5555/");
  // The new host's token of its own, on its stdin, in its page's bootstrap and its requests.
  ASSERT_TRUE(waitForFile(dir / "token-2"));
  const std::string second = delegate->hostSupervisor().token();
  EXPECT_EQ(second.size(), 64u);
  EXPECT_NE(second, token);
  EXPECT_EQ(readFile(dir / "token-2"), second + "\n");
  EXPECT_EQ(view.configuration.userScript, pageBootstrapScript(5555, second));
  EXPECT_EQ(delegate->hostControl().hostPort(), 5555);
  EXPECT_EQ(delegate->hostControl().hostToken(), second);
  EXPECT_EQ(readFile(dir / "others"), "--check-update\n");

  EXPECT_EQ(delegate->decidePolicyForNavigationAction({"http://127.0.0.1:4321/", false}),
            NavigationPolicy::Cancel);
  EXPECT_EQ(delegate->decidePolicyForNavigationAction({"http://127.0.0.1:5555/x", false}),
            NavigationPolicy::Allow);
  // The old page until the new one commits: what it asks for is not done, and a load of it
  // that ends now does not take the splash away.
  delegate->didReceiveScriptMessage({"virelo", R"({"type":"window:minimize"})"});
  EXPECT_FALSE(platform.called("window.iconify"));
  delegate->webViewDidFinishNavigation();
  platform.drainMain();
  EXPECT_FALSE(platform.splash->hidden);
  delegate->webViewDidCommitNavigation("http://127.0.0.1:5555/");
  delegate->didReceiveScriptMessage({"virelo", R"({"type":"window:minimize"})"});
  EXPECT_TRUE(platform.called("window.iconify"));

  delegate->webViewDidFinishNavigation();
  platform.drainMain();
  EXPECT_TRUE(platform.splash->hidden);
  EXPECT_EQ(platform.splash->fades.size(), 2u);
  EXPECT_TRUE(platform.alerts.empty()) << alertText();
  platform.terminate();
  EXPECT_TRUE(goneSoon(readPid(dir / "pid-2")));
}

TEST_F(Boot, AHostThatHasEndedIsAskedNothingEvenBeforeTheShellHasSeenItsEnd) {
  HttpStub stub(200, R"({"gameRunning":false})");
  const auto dir = platform.temp / "host";
  writePlannedHost(platform.bundle / "Contents/MacOS/VireloHost", dir,
                   {"port " + std::to_string(stub.port())});
  launch();
  ASSERT_TRUE(platform.runMainUntil([&] { return hostPageRequested(platform); })) << alertText();
  auto answered = [&] {
    std::optional<bool> status;
    delegate->fetchHostStatus([&](std::optional<HostStatusResponse> s) { status = bool(s); });
    EXPECT_TRUE(platform.runMainUntil([&] { return status.has_value(); }));
    return status.value_or(true);
  };
  EXPECT_FALSE(answered());  // asked, but the stub's answer is no status
  ASSERT_EQ(stub.requests().size(), 1u);

  // Its end is on its way to the main queue, which has not run since.
  ASSERT_TRUE(endPlannedRun(dir, 1));
  std::optional<bool> status;
  delegate->fetchHostStatus([&](std::optional<HostStatusResponse> s) { status = bool(s); });
  EXPECT_FALSE(delegate->hostControl().killGames([] {}));
  ASSERT_TRUE(platform.runMainUntil([&] { return status.has_value(); }));
  EXPECT_EQ(stub.requests().size(), 1u);
  platform.terminate();
}

TEST_F(Boot, TheEngineWarmsUpWhileTheHostStartsAndOnlyTheHostsPageEndsTheSplash) {
  HttpStub stub(200, R"({"gameRunning":false})");
  const auto dir = platform.temp / "host";
  writePlannedHost(platform.bundle / "Contents/MacOS/VireloHost", dir,
                   {"port " + std::to_string(stub.port())});
  launch();
  // Nothing queued has run yet: the host's port cannot have arrived.
  ASSERT_TRUE(platform.webView);
  FakeWebView& view = *platform.webView;
  EXPECT_EQ(view.below, platform.splash);
  EXPECT_EQ(view.loads, (std::vector<std::string>{"about:blank"}));
  EXPECT_EQ(view.scriptsAtLoad, std::vector<std::string>{""});
  delegate->webViewDidCommitNavigation("about:blank");
  delegate->windowDidBecomeKey();
  delegate->webViewDidFinishNavigation();

  ASSERT_TRUE(platform.runMainUntil([&] { return hostPageRequested(platform); })) << alertText();
  const std::string page = "http://127.0.0.1:" + std::to_string(stub.port()) + "/";
  EXPECT_EQ(view.loads[1], page);
  EXPECT_EQ(view.scriptsAtLoad[1],
            pageBootstrapScript(stub.port(), delegate->hostSupervisor().token()));
  // The blank load may end only now; it is still not the page.
  delegate->webViewDidFinishNavigation();
  platform.drainMain();
  EXPECT_TRUE(view.hidden);
  EXPECT_FALSE(platform.splash->hidden);
  EXPECT_TRUE(platform.splash->fades.empty());
  EXPECT_TRUE(view.scripts.empty());  // no shell event reached the warm-up document

  delegate->webViewDidCommitNavigation(page);
  delegate->webViewDidFinishNavigation();
  ASSERT_TRUE(platform.runMainUntil([&] { return platform.splash->hidden; }));
  EXPECT_FALSE(view.hidden);
  EXPECT_EQ(platform.splash->fades, std::vector<double>{0.2});
  // One status request, after the page; a second one would have been sent before it.
  ASSERT_TRUE(platform.runMainUntil([&] { return !stub.requests().empty(); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(stub.requests().size(), 1u);
  EXPECT_TRUE(platform.alerts.empty()) << alertText();
  platform.terminate();
}

TEST_F(Boot, TheFourthEndWithinTheWindowShowsTheAlertAndClosingItQuits) {
  std::filesystem::create_directories(platform.dataRootPath);
  std::ofstream(platform.dataRootPath / "settings.json") << R"({"Language": "de-AT"})";
  const auto dir = platform.temp / "host";
  writePlannedHost(platform.bundle / "Contents/MacOS/VireloHost", dir,
                   {"port 4001", "port 4002", "port 4003", "port 4004"});
  platform.autoDismissAlerts = false;
  launch();
  ASSERT_TRUE(platform.runMainUntil([&] { return hostPageRequested(platform); })) << alertText();
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(endPlannedRun(dir, n));
    ASSERT_TRUE(platform.runMainUntil([&] {
      return delegate->hostSupervisor().port() == 4001 + n;
    })) << alertText();
    platform.now += 2min;
  }
  EXPECT_TRUE(platform.alerts.empty()) << alertText();

  const pid_t last = readPid(dir / "pid-4");
  std::ofstream(dir / "end-4") << "now";
  ASSERT_TRUE(platform.runMainUntil([&] { return !platform.alerts.empty(); }));
  EXPECT_EQ(alertText(), "Der Launcher-Dienst wurde unerwartet beendet.");
  EXPECT_EQ(platform.alerts[0].description.messageText, "Virelo Launcher");
  EXPECT_TRUE(gone(last));  // no zombie while the alert waits for the user
  EXPECT_EQ(platform.terminateCount, 0);

  platform.alerts[0].onClose();
  EXPECT_EQ(platform.terminateCount, 1);
  EXPECT_TRUE(delegate->forceQuit());
  platform.joinBackground();
  platform.drainMain();
  EXPECT_EQ(platform.alerts.size(), 1u);
  EXPECT_EQ(readFile(dir / "runs"), "4\n");
}

TEST_F(Boot, QuitWhileAHostIsStartedAgainEndsAtOnce) {
  // The first host's port is a stub that would report a running game: asked, it would keep the
  // shell from quitting and put the question to the page.
  HttpStub stub(200, R"({"gameRunning":true})");
  const auto dir = platform.temp / "host";
  writePlannedHost(platform.bundle / "Contents/MacOS/VireloHost", dir,
                   {"port " + std::to_string(stub.port()), "silent"});
  launch();
  ASSERT_TRUE(platform.runMainUntil([&] { return hostPageRequested(platform); })) << alertText();
  ASSERT_TRUE(endPlannedRun(dir, 1));
  ASSERT_TRUE(platform.runMainUntil([&] { return delegate->hostSupervisor().isRestarting(); }));
  const pid_t starting = readPid(dir / "pid-2");
  ASSERT_GT(starting, 0);

  const auto start = std::chrono::steady_clock::now();
  delegate->performMenuAction(MenuAction::Exit);
  ASSERT_TRUE(platform.runMainUntil([&] { return platform.terminateCount > 0; }, 2s));
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_EQ(std::count(platform.shellEventTypes().begin(), platform.shellEventTypes().end(),
                       kEventConfirmClose),
            0);
  // The host being started is ended, and nothing waits out its port wait.
  EXPECT_TRUE(goneSoon(starting));
  platform.joinBackground();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  platform.drainMain();
  EXPECT_TRUE(platform.alerts.empty()) << alertText();
  EXPECT_EQ(readFile(dir / "runs"), "2\n");
}

TEST_F(Boot, HostThatEndsWhileTheUsersQuitTakesEffectIsNoNews) {
  // As on GTK: the quit is decided in one main-queue step and takes effect in a later one; a
  // host that ends in between has ended because of it.
  platform.deferTerminate = true;
  platform.autoDismissAlerts = false;
  writeHost(platform.bundle / "Contents/MacOS/VireloHost", log, "",
            "echo $$ > \"$LOG/pid\"\n"
            "echo 'VIRELO_HOST_PORT=4321'\n"
            "while [ ! -e \"$LOG/end\" ]; do sleep 0.05; done\n"
            "exit 7");
  launch();
  ASSERT_TRUE(platform.runMainUntil([&] { return platform.webView != nullptr; })) << alertText();
  platform.drainMain();
  ASSERT_TRUE(waitForFile(log / "pid"));
  const pid_t pid = std::stoi(readFile(log / "pid"));

  delegate->killGamesAndQuit();  // its request fails at once (nothing listens on 4321)
  ASSERT_TRUE(platform.waitForQueuedMain(1));  // the step that quits
  std::ofstream(log / "end") << "now";
  ASSERT_TRUE(platform.waitForQueuedMain(2));  // the host's end, right behind the quit step
  platform.drainMain();
  EXPECT_EQ(platform.terminateCount, 1);
  EXPECT_TRUE(platform.alerts.empty()) << alertText();
  // Ended by the quit's stop; its reaping runs on the exit watcher's thread.
  EXPECT_TRUE(goneSoon(pid));
  EXPECT_EQ(readFile(log / "runs"), "check\nservice\n");
}

TEST_F(Boot, HostFromTheEnvironmentWhenTheBundleHasNone) {
  const auto host = writeHost(platform.temp / "elsewhere/host", log, "", kGoodService);
  writeHost(platform.bundle / "Contents/MacOS/VireloHost", log, "", "exit 1");
  chmod((platform.bundle / "Contents/MacOS/VireloHost").c_str(), 0644);  // not executable
  setenv("VIRELO_HOST_BINARY", host.c_str(), 1);
  launch();
  ASSERT_TRUE(platform.runMainUntil([&] { return hostPageRequested(platform); })) << alertText();
  unsetenv("VIRELO_HOST_BINARY");
  EXPECT_EQ(delegate->hostSupervisor().port(), 4321);
  platform.terminate();
}

TEST_F(Boot, StartUpFailuresShowTheAlertAndQuit) {
  struct Case {
    std::string service;  // empty: no host at all; "!": not a program
    std::string alert;
  } cases[] = {
      {"", "VireloHost helper was not found inside Virelo.app."},
      {"!", std::string("Could not start VireloHost: ") + strerror(ENOEXEC)},
      {"echo hello", "VireloHost did not report a listening port in time."},
      {"exec 0<&-; exec 1>&-; sleep 2", "VireloHost did not report a listening port in time."},
      {"echo VIRELO_HOST_PORT=70000; exec 1>&-; cat >/dev/null",
       "VireloHost did not report a listening port in time."},
  };
  for (const auto& c : cases) {
    FakePlatform p;
    const auto host = p.bundle / "Contents/Helpers/VireloHost";
    if (c.service == "!") {
      std::filesystem::create_directories(host.parent_path());
      std::ofstream(host) << "\x7f"
                             "ELF not really";
      chmod(host.c_str(), 0755);
    } else if (!c.service.empty()) {
      writeHost(host, p.temp, "", c.service);
    }
    auto d = std::make_shared<AppDelegate>(p);
    d->hostSupervisor().hostPortTimeoutSeconds = 20;
    p.runEventLoop(*d);
    ASSERT_TRUE(p.runMainUntil([&] { return p.terminateCount > 0; })) << c.service;
    ASSERT_EQ(p.alerts.size(), 1u) << c.service;
    EXPECT_EQ(p.alerts[0].description.informativeText, c.alert) << c.service;
    EXPECT_TRUE(d->forceQuit());
    EXPECT_EQ(d->hostSupervisor().port(), 0);
    // The warm-up's view was there all along, and no page came into it.
    ASSERT_TRUE(p.webView) << c.service;
    EXPECT_EQ(p.webView->loads.size(), 1u) << c.service;
  }
}

TEST_F(Boot, SilentHostMeetsTheRealThirtySecondDeadline) {
  writeHost(platform.bundle / "Contents/MacOS/VireloHost", log, "", "cat > /dev/null");
  delegate = std::make_shared<AppDelegate>(platform);
  EXPECT_EQ(delegate->hostSupervisor().hostPortTimeoutSeconds, 30.0);
  const auto start = std::chrono::steady_clock::now();
  platform.runEventLoop(*delegate);
  ASSERT_TRUE(platform.runMainUntil([&] { return !platform.alerts.empty(); }, 120s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(alertText(), "VireloHost did not report a listening port in time.");
  // The quit after the alert ends the host: its stdin closes and it gets SIGTERM.
  ASSERT_TRUE(platform.runMainUntil([&] { return platform.terminateCount > 0; }));
  EXPECT_FALSE(delegate->hostSupervisor().process());
}

TEST_F(Boot, StagedUpdateStartsTheApplyRunAndQuits) {
  struct Case {
    std::string output;
    std::optional<std::string> staged;
  } cases[] = {
      {"VIRELO_UPDATE_STAGED=2.0|/tmp/new Virelo.app\\n", "/tmp/new Virelo.app"},
      {"other\\nVIRELO_UPDATE_STAGED=a|b|c\\n", "b|c"},
      {"VIRELO_UPDATE_STAGED=a||b", "|b"},
      {"VIRELO_UPDATE_STAGED=||a|b\\r\\n", "b"},
      {"VIRELO_UPDATE_STAGED=|x\\nVIRELO_UPDATE_STAGED=v|second\\n", "second"},
      {"VIRELO_UPDATE_STAGED=|x\\n", std::nullopt},
      {"VIRELO_UPDATE_STAGED=a|\\n", std::nullopt},
      {"VIRELO_UPDATE_STAGED=nobar\\n", std::nullopt},
      {"\\377\\nVIRELO_UPDATE_STAGED=a|b\\n", std::nullopt},  // not UTF-8 as a whole
  };
  for (const auto& c : cases) {
    FakePlatform p;
    p.bundle = p.temp / "Virelo.APP";  // the extension counts in any letter case
    const auto logDir = p.temp / "log";
    std::filesystem::create_directories(logDir);
    const auto host = writeHost(p.bundle / "Contents/Helpers/VireloHost-x64", logDir, c.output, "");
    auto d = std::make_shared<AppDelegate>(p);
    p.delegate = d.get();
    EXPECT_EQ(d->hostSupervisor().checkForMacUpdateIfBundled(host), c.staged.has_value())
        << c.output;
    if (!c.staged) continue;
    ASSERT_TRUE(waitForFile(logDir / "apply")) << c.output;
    EXPECT_EQ(readFile(logDir / "apply"), "--apply-update\n" + std::to_string(getpid()) + "\n" +
                                              *c.staged + "\n" + p.bundle.string() + "\n");
    ASSERT_TRUE(p.runMainUntil([&] { return p.terminateCount > 0; }));
    EXPECT_TRUE(d->forceQuit());
  }
}

TEST_F(Boot, UpdateCheckPastItsBoundsStagesNothing) {
  const std::string staged = "VIRELO_UPDATE_STAGED=2.0|/tmp/new\\n";
  const std::string cases[] = {
      staged + "'; exec sleep 300; printf '",           // never ends
      staged + "'; head -c 70000 /dev/zero; printf '",  // prints too much
  };
  for (const auto& output : cases) {
    FakePlatform p;
    const auto logDir = p.temp / "log";
    std::filesystem::create_directories(logDir);
    const auto host = writeHost(p.bundle / "Contents/Helpers/VireloHost", logDir, output, "");
    auto d = std::make_shared<AppDelegate>(p);
    p.delegate = d.get();
    d->hostSupervisor().updateCheckTimeoutSeconds = 1;
    EXPECT_FALSE(d->hostSupervisor().checkForMacUpdateIfBundled(host)) << output;
    EXPECT_FALSE(std::filesystem::exists(logDir / "apply")) << output;
    p.drainMain();
    EXPECT_EQ(p.terminateCount, 0) << output;
  }
}

TEST_F(Boot, NoUpdateCheckOutsideABundle) {
  platform.bundle = platform.temp / "build" / "Virelo";
  const auto host = writeHost(platform.temp / "host", log, "VIRELO_UPDATE_STAGED=a|b\\n", "");
  auto d = std::make_shared<AppDelegate>(platform);
  EXPECT_FALSE(d->hostSupervisor().checkForMacUpdateIfBundled(host));
  EXPECT_FALSE(std::filesystem::exists(log / "runs"));
}

}  // namespace
}  // namespace virelo::shell
