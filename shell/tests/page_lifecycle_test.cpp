// The page's life cycle through the delegate on the fake platform: each event in a given state,
// judged by what the user and the page would see (the splash, whether the page's requests are
// done, the page loaded again and when, the alert), and the bounds on bringing the page back.
#include <set>

#include <gtest/gtest.h>

#include "app_delegate.h"
#include "bootstrap.h"
#include "fake_platform.h"
#include "page_lifecycle.h"
#include "web_engine.h"

namespace virelo::shell {
namespace {

using namespace std::chrono_literals;
using test_support::FakePlatform;
using Delays = std::vector<std::chrono::milliseconds>;

constexpr const char* kPage = "http://127.0.0.1:4321/";

std::string pageOf(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

// A delegate whose window shows the splash over the warm-up document, no host named yet.
struct Shell {
  Shell() {
    platform.autoDismissAlerts = false;
    delegate = std::make_shared<AppDelegate>(platform);
    platform.delegate = delegate.get();
    EXPECT_TRUE(delegate->hostSupervisor().createToken());
    delegate->showLauncherWindow();
    delegate->warmUpWebView();
  }

  // ---- The states, reached as the engine and the host would bring them about ----
  void loading() { delegate->attachWebView(4321); }
  void committed() {
    loading();
    delegate->webViewDidCommitNavigation(kPage);
  }
  void shown() {
    committed();
    delegate->webViewDidFinishNavigation();
    platform.drainMain();
  }
  void hostGone() {
    shown();
    delegate->hostDidEnd(true);
  }
  // The page brought back after its process ended, `times` times, a minute apart.
  void recovered(int times) {
    shown();
    for (int i = 0; i < times; ++i) {
      delegate->webContentProcessDidTerminate(WebProcessEnd::Crashed);
      delegate->webViewDidCommitNavigation(kPage);
      delegate->webViewDidFinishNavigation();
      platform.drainMain();
      platform.now += 1min;
    }
  }

  // An engine error of each kind: the connection refused, the URL system's time-out, a load
  // replaced by another.
  void fail(LoadFailureKind kind, bool committed, std::optional<std::string> url = kPage) {
    const int64_t code = kind == LoadFailureKind::Failed     ? -1004
                         : kind == LoadFailureKind::TimedOut ? -1001
                                                             : -999;
    delegate->webViewDidFailNavigation({"NSURLErrorDomain", code, true, committed, std::move(url)});
  }

  // Whether a request of the page is done now.
  bool pageActs() {
    platform.calls.clear();
    delegate->didReceiveScriptMessage({"virelo", R"({"type":"window:minimize"})"});
    return platform.called("window.iconify");
  }
  size_t loads() const { return platform.webView->loads.size(); }
  // The timers waited for, without the deadlines every load and commit arms (the fake cannot
  // drop a timer; a deadline that no longer applies does nothing when it comes).
  Delays retryDelays() {
    Delays delays = platform.pendingTimerDelays();
    std::erase_if(delays, [](auto d) { return d == kPageCommitTimeout || d == kPageShowAfterCommit; });
    return delays;
  }

  FakePlatform platform;
  std::shared_ptr<AppDelegate> delegate;
};

class Lifecycle : public Shell, public ::testing::Test {};

// A second row for the same state and event would never be reached; the user's quit and the
// alert are final.
TEST(PageLifecycle, TheTableHasOneRowPerStateAndEventAndNoneOutOfTheEnd) {
  std::set<std::pair<PageState, PageEvent>> seen;
  for (const auto& row : pageTransitions()) {
    EXPECT_TRUE(seen.insert({row.from, row.event}).second)
        << pageStateName(row.from) << " " << static_cast<int>(row.event);
    EXPECT_NE(row.from, PageState::Quitting);
    EXPECT_NE(row.from, PageState::GaveUp);
  }
}

TEST(PageLifecycle, EventsInTheirStates) {
  using K = LoadFailureKind;
  const auto none = std::optional<std::chrono::milliseconds>();
  struct Row {
    const char* name;
    std::function<void(Shell&)> state, event;
    bool splashBack, pageActs;
    std::optional<std::chrono::milliseconds> reloadAfter;  // none: not loaded again
    bool alert;
    PageState after;
    int port = 4321;  // of the page loaded
  } rows[] = {
      {"blank commit", [](auto&) {},
       [](auto& t) { t.delegate->webViewDidCommitNavigation("about:blank"); }, false, false, none,
       false, PageState::WarmingUp},
      {"blank commit while the page loads", [](auto& t) { t.loading(); },
       [](auto& t) { t.delegate->webViewDidCommitNavigation("about:blank"); }, false, false, none,
       false, PageState::Loading},
      {"host commit", [](auto& t) { t.loading(); },
       [](auto& t) { t.delegate->webViewDidCommitNavigation(kPage); }, false, true, none, false,
       PageState::Committed},
      {"failure before commit", [](auto& t) { t.loading(); },
       [](auto& t) { t.fail(K::Failed, false); }, true, false, 500ms, false, PageState::Retrying},
      {"failure after commit", [](auto& t) { t.committed(); },
       [](auto& t) { t.fail(K::Failed, true); }, true, false, 500ms, false, PageState::Retrying},
      {"failure of the shown page", [](auto& t) { t.shown(); },
       [](auto& t) { t.fail(K::Failed, false, std::nullopt); }, true, false, 500ms, false,
       PageState::Retrying},
      {"time-out", [](auto& t) { t.loading(); }, [](auto& t) { t.fail(K::TimedOut, false); }, true,
       false, 500ms, false, PageState::Retrying},
      {"cancelled load", [](auto& t) { t.shown(); }, [](auto& t) { t.fail(K::Cancelled, false); },
       false, true, none, false, PageState::Shown},
      {"failure of the warm-up document", [](auto& t) { t.loading(); },
       [](auto& t) { t.fail(K::Failed, false, "about:blank"); }, false, false, none, false,
       PageState::Loading},
      {"process ended", [](auto& t) { t.shown(); },
       [](auto& t) { t.delegate->webContentProcessDidTerminate(WebProcessEnd::Crashed); }, true,
       false, 0ms, false, PageState::Loading},
      {"process ended during the warm-up", [](auto&) {},
       [](auto& t) { t.delegate->webContentProcessDidTerminate(WebProcessEnd::Unknown); }, false,
       false, none, false, PageState::WarmingUp},
      {"host ended", [](auto& t) { t.shown(); }, [](auto& t) { t.delegate->hostDidEnd(true); },
       true, false, none, false, PageState::HostGone},
      {"failure while the host is gone", [](auto& t) { t.hostGone(); },
       [](auto& t) { t.fail(K::Failed, true, std::nullopt); }, false, false, none, false,
       PageState::HostGone},
      {"process ended while the host is gone", [](auto& t) { t.hostGone(); },
       [](auto& t) { t.delegate->webContentProcessDidTerminate(WebProcessEnd::Crashed); }, false,
       false, none, false, PageState::HostGone},
      {"host restarted", [](auto& t) { t.hostGone(); },
       [](auto& t) { t.delegate->attachWebView(5555); }, false, false, 0ms, false,
       PageState::Loading, 5555},
      {"failure during the user's quit",
       [](auto& t) {
         t.shown();
         t.platform.deferTerminate = true;
         t.delegate->killGamesAndQuit();  // no host: the quit is on its way at once
       },
       [](auto& t) { t.fail(K::Failed, false); }, false, true, none, false, PageState::Quitting},
      {"fourth process end within the window", [](auto& t) { t.recovered(3); },
       [](auto& t) { t.delegate->webContentProcessDidTerminate(WebProcessEnd::Crashed); }, true,
       false, none, true, PageState::GaveUp},
      {"fourth process end once the first has left the window",
       [](auto& t) {
         t.recovered(3);
         t.platform.now += kPageRecoveryWindow - 3min;
       },
       [](auto& t) { t.delegate->webContentProcessDidTerminate(WebProcessEnd::Crashed); }, true,
       false, 0ms, false, PageState::Loading},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Shell t;
    auto& platform = t.platform;
    auto& delegate = t.delegate;
    row.state(t);
    platform.drainMain();
    const int shows = platform.splash->shows;
    const size_t before = t.loads();

    row.event(t);
    platform.drainMain();
    EXPECT_EQ(delegate->pageLifecycle().state(), row.after)
        << pageStateName(delegate->pageLifecycle().state());
    EXPECT_EQ(platform.splash->shows > shows, row.splashBack);
    if (row.splashBack) {
      EXPECT_FALSE(platform.splash->hidden);
    }
    EXPECT_EQ(t.pageActs(), row.pageActs);
    EXPECT_EQ(!platform.alerts.empty(), row.alert);
    if (row.alert) {
      EXPECT_EQ(platform.alerts[0].description.informativeText,
                "The launcher page could not be shown.");
    }

    if (row.reloadAfter && *row.reloadAfter > 0ms) {
      EXPECT_EQ(t.loads(), before);
      EXPECT_EQ(t.retryDelays(), Delays{*row.reloadAfter});
      platform.now += *row.reloadAfter - 1ms;
      EXPECT_EQ(platform.fireDueTimers(), 0u);
      platform.now += 1ms;
      platform.fireDueTimers();
      platform.drainMain();
    }
    platform.now += kPageRetryEpisode;  // no retry is waiting for later either
    platform.fireDueTimers();
    platform.drainMain();
    if (!row.reloadAfter) {
      EXPECT_EQ(t.loads(), before);
      continue;
    }
    // From the host's origin, with its bootstrap; what the old document asks for is not done
    // until the new one commits.
    ASSERT_EQ(t.loads(), before + 1);
    const std::string page = pageOf(row.port);
    EXPECT_EQ(platform.webView->loads.back(), page);
    EXPECT_EQ(platform.webView->scriptsAtLoad.back(),
              pageBootstrapScript(row.port, delegate->hostSupervisor().token()));
    EXPECT_FALSE(t.pageActs());
    delegate->webViewDidFinishNavigation();  // an old document's finish reveals nothing
    platform.drainMain();
    EXPECT_FALSE(platform.splash->hidden);
    delegate->webViewDidCommitNavigation(page);
    EXPECT_TRUE(t.pageActs());
    delegate->webViewDidFinishNavigation();
    platform.drainMain();
    EXPECT_TRUE(platform.splash->hidden);
    EXPECT_FALSE(platform.webView->hidden);
    EXPECT_EQ(delegate->pageLifecycle().state(), PageState::Shown);
  }
}

TEST_F(Lifecycle, FailedLoadsAreRetriedWithGrowingDelaysForAboutThirtySeconds) {
  loading();
  const auto start = platform.now;
  Delays delays;
  while (platform.alerts.empty() && delays.size() < 20) {
    fail(LoadFailureKind::Failed, false);
    platform.drainMain();
    const Delays pending = retryDelays();
    if (pending.empty()) break;
    ASSERT_EQ(pending.size(), 1u);
    delays.push_back(pending[0]);
    platform.now += pending[0];
    platform.fireDueTimers();
    platform.drainMain();
  }
  EXPECT_EQ(delays, (Delays{500ms, 1s, 2s, 4s, 8s, 14500ms}));
  EXPECT_EQ(platform.now - start, kPageRetryEpisode);
  ASSERT_EQ(platform.alerts.size(), 1u);
  EXPECT_EQ(loads(), 2 + delays.size());  // the warm-up, the page, one per retry

  // Closing the alert quits.
  platform.alerts[0].onClose();
  EXPECT_EQ(platform.terminateCount, 1);
}

TEST_F(Lifecycle, APageThatLoadedStartsTheNextEpisodeAfresh) {
  loading();
  for (int i = 0; i < 3; ++i) {
    fail(LoadFailureKind::Failed, false);
    platform.now += 10s;
    platform.fireDueTimers();
    platform.drainMain();
  }
  delegate->webViewDidCommitNavigation(kPage);
  delegate->webViewDidFinishNavigation();
  platform.drainMain();
  platform.now += 1s;
  fail(LoadFailureKind::Failed, true);
  EXPECT_EQ(retryDelays(), Delays{500ms});
  EXPECT_TRUE(platform.alerts.empty());
}

TEST_F(Lifecycle, ARetryWaitedForIsDroppedWhenTheHostEndsOrTheUserQuits) {
  shown();
  fail(LoadFailureKind::Failed, false);  // asked for again in 0.5 s
  delegate->hostDidEnd(true);
  platform.now += 300ms;
  // The next host's page fails too, and waits for a retry of its own.
  delegate->attachWebView(5555);
  fail(LoadFailureKind::Failed, false, pageOf(5555));
  const size_t before = loads();
  platform.now += 200ms;  // when the dropped one was due
  platform.fireDueTimers();
  platform.drainMain();
  EXPECT_EQ(loads(), before);
  platform.now += 300ms;
  platform.fireDueTimers();
  platform.drainMain();
  ASSERT_EQ(loads(), before + 1);
  EXPECT_EQ(platform.webView->loads.back(), pageOf(5555));

  fail(LoadFailureKind::Failed, false, pageOf(5555));
  platform.deferTerminate = true;
  delegate->killGamesAndQuit();
  platform.now += 1min;
  platform.fireDueTimers();
  platform.drainMain();
  EXPECT_EQ(loads(), before + 1);
  EXPECT_TRUE(platform.alerts.empty());
}

// The core's own clocks on the page: its document must commit within kPageCommitTimeout of being
// asked for, it is shown kPageShowAfterCommit after its commit at the latest, and a content
// process that does not answer for kPageUnresponsiveLimit is ended and the page brought back.
TEST(PageLifecycle, DeadlinesOfTheLoadTheShowAndAHungProcess) {
  const auto advance = [](Shell& t, std::chrono::milliseconds by) {
    t.platform.now += by;
    t.platform.fireDueTimers();
    t.platform.drainMain();
  };
  struct Row {
    const char* name;
    std::function<void(Shell&)> steps;
    PageState after;
    bool splashUp;
    int stops = 0;        // loads stopped
    int processEnds = 0;  // content processes ended
    size_t reloads = 0;   // host page loads after the first
  } rows[] = {
      {"committed, its load never finishing: shown at the deadline",
       [&](auto& t) {
         t.committed();
         advance(t, kPageShowAfterCommit - 1ms);
         EXPECT_FALSE(t.platform.splash->hidden);
         advance(t, 1ms);
       },
       PageState::Shown, false},
      {"finished before the show deadline, which then changes nothing",
       [&](auto& t) {
         t.committed();
         advance(t, 1s);
         t.delegate->webViewDidFinishNavigation();
         advance(t, kPageShowAfterCommit);
       },
       PageState::Shown, false},
      {"a document that commits again gets its own show deadline",
       [&](auto& t) {
         t.committed();
         advance(t, 2s);
         t.delegate->webViewDidCommitNavigation(kPage);
         advance(t, kPageShowAfterCommit - 2s);
         EXPECT_EQ(t.delegate->pageLifecycle().state(), PageState::Committed);
         advance(t, 2s);
       },
       PageState::Shown, false},
      {"no show deadline before the commit",
       [&](auto& t) {
         t.loading();
         advance(t, kPageShowAfterCommit * 2);
       },
       PageState::Loading, true},
      {"not committed within the load time-out: timed out, stopped, asked for again",
       [&](auto& t) {
         t.loading();
         advance(t, kPageCommitTimeout - 1ms);
         EXPECT_EQ(t.delegate->pageLifecycle().state(), PageState::Loading);
         advance(t, 1ms);
         EXPECT_EQ(t.delegate->pageLifecycle().state(), PageState::Retrying);
         advance(t, kPageRetryFirstDelay);
       },
       PageState::Loading, true, 1, 0, 1},
      {"committed just within the load time-out",
       [&](auto& t) {
         t.loading();
         advance(t, kPageCommitTimeout - 1ms);
         t.delegate->webViewDidCommitNavigation(kPage);
         advance(t, 1ms);
       },
       PageState::Committed, true},
      {"each load of the page has its own time-out",
       [&](auto& t) {
         t.loading();
         advance(t, kPageCommitTimeout / 2);
         t.fail(LoadFailureKind::Failed, false);
         advance(t, kPageRetryFirstDelay);  // asked for again
         advance(t, kPageCommitTimeout / 2);
         EXPECT_EQ(t.delegate->pageLifecycle().state(), PageState::Loading);
       },
       PageState::Loading, true, 0, 0, 1},
      {"the page shown, then its process does not answer: ended and the page brought back",
       [&](auto& t) {
         t.shown();
         t.delegate->webContentProcessResponsivenessChanged(false);
         advance(t, kPageUnresponsiveLimit - 1ms);
         EXPECT_EQ(t.platform.webView->processEnds, 0);
         advance(t, 1ms);
         // Ended before the page is asked for again.
         EXPECT_EQ(t.platform.webView->loadsAtProcessEnd, std::vector<size_t>{t.loads() - 1});
       },
       PageState::Loading, true, 0, 1, 1},
      {"a process that answers again within the limit stays",
       [&](auto& t) {
         t.shown();
         t.delegate->webContentProcessResponsivenessChanged(false);
         advance(t, kPageUnresponsiveLimit - 1s);
         t.delegate->webContentProcessResponsivenessChanged(true);
         advance(t, 1min);
       },
       PageState::Shown, false},
      {"the limit counts from the first report, not from each repeat",
       [&](auto& t) {
         t.shown();
         t.delegate->webContentProcessResponsivenessChanged(false);
         advance(t, kPageUnresponsiveLimit / 2);
         t.delegate->webContentProcessResponsivenessChanged(false);
         advance(t, kPageUnresponsiveLimit / 2);
       },
       PageState::Loading, true, 0, 1, 1},
      {"a hung process while a retry waits: ended, and the retry alone loads the page",
       [&](auto& t) {
         t.shown();
         t.delegate->webContentProcessResponsivenessChanged(false);
         advance(t, kPageUnresponsiveLimit - 100ms);
         t.fail(LoadFailureKind::Failed, true);
         advance(t, 100ms);
         EXPECT_EQ(t.delegate->pageLifecycle().state(), PageState::Retrying);
         EXPECT_EQ(t.loads(), 2u);
         advance(t, kPageRetryFirstDelay);
       },
       PageState::Loading, true, 0, 1, 1},
      {"a hung process past the recoveries' bound: ended under the alert",
       [&](auto& t) {
         t.recovered(3);
         t.delegate->webContentProcessResponsivenessChanged(false);
         advance(t, kPageUnresponsiveLimit);
         EXPECT_FALSE(t.platform.alerts.empty());
       },
       PageState::GaveUp, true, 0, 1, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Shell t;
    row.steps(t);
    EXPECT_EQ(t.delegate->pageLifecycle().state(), row.after)
        << pageStateName(t.delegate->pageLifecycle().state());
    EXPECT_EQ(!t.platform.splash->hidden, row.splashUp);
    if (!row.splashUp) {
      EXPECT_FALSE(t.platform.webView->hidden);
    }
    EXPECT_EQ(t.platform.webView->stops, row.stops);
    EXPECT_EQ(t.platform.webView->processEnds, row.processEnds);
    EXPECT_EQ(t.loads(), 2 + row.reloads);  // the warm-up, the page, each time again
    EXPECT_EQ(t.platform.webView->loads.back(), kPage);
  }
}

// What an engine error does to the page, by its address: 102 is the shell's own navigation
// policy for another origin, and a response refused for the host's start page.
TEST(PageLifecycle, APolicyInterruptionFailsTheStartPageOnly) {
  struct Row {
    const char* name;
    const char* domain;
    std::optional<std::string> url;
    bool retried;
  } rows[] = {
      {"AppKit, the start page", "WebKitErrorDomain", kPage, true},
      {"GTK, the start page", "WebKitPolicyError", kPage, true},
      {"GTK, no address", "WebKitPolicyError", std::nullopt, true},
      {"the start page with a query", "WebKitPolicyError", std::string(kPage) + "?x=1", true},
      {"another origin the policy stopped", "WebKitErrorDomain", "https://example.com/", false},
      {"a file the page links to on the host", "WebKitPolicyError",
       std::string(kPage) + "files/launcher.bin", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Shell t;
    t.shown();
    t.delegate->webViewDidFailNavigation({row.domain, 102, true, false, row.url});
    t.platform.drainMain();
    EXPECT_EQ(t.delegate->pageLifecycle().state(),
              row.retried ? PageState::Retrying : PageState::Shown);
    EXPECT_EQ(t.platform.splash->hidden, !row.retried);
  }
}

// The keyboard goes to the page whenever the host's page comes on screen, and again when the
// window becomes key with it up; never to the blank document or to a page under the splash.
TEST(PageLifecycle, TheKeyboardGoesToThePageOnceItIsShown) {
  const auto finish = [](Shell& t, const std::string& page) {
    t.delegate->webViewDidCommitNavigation(page);
    t.delegate->webViewDidFinishNavigation();
    t.platform.drainMain();
  };
  struct Row {
    const char* name;
    std::function<void(Shell&)> state, event;
    bool focused;
  } rows[] = {
      {"the page loaded at start", [](auto& t) { t.committed(); },
       [](auto& t) { t.delegate->webViewDidFinishNavigation(); }, true},
      {"the window key with the page up", [](auto& t) { t.shown(); },
       [](auto& t) { t.delegate->windowDidBecomeKey(); }, true},
      {"the page reloaded by itself", [](auto& t) { t.shown(); },
       [&](auto& t) { finish(t, kPage); }, true},
      {"the new host's page after a restart", [](auto& t) { t.hostGone(); },
       [&](auto& t) {
         t.delegate->attachWebView(4322);
         finish(t, pageOf(4322));
       },
       true},
      {"the page recovered after its process ended",
       [](auto& t) {
         t.shown();
         t.delegate->webContentProcessDidTerminate(WebProcessEnd::Crashed);
       },
       [&](auto& t) { finish(t, kPage); }, true},
      {"the window key over the warm-up document", [](auto&) {},
       [](auto& t) { t.delegate->windowDidBecomeKey(); }, false},
      {"the blank document loaded", [](auto&) {}, [&](auto& t) { finish(t, "about:blank"); },
       false},
      {"the window key while the page loads", [](auto& t) { t.committed(); },
       [](auto& t) { t.delegate->windowDidBecomeKey(); }, false},
      {"the window key while the host is gone", [](auto& t) { t.hostGone(); },
       [](auto& t) { t.delegate->windowDidBecomeKey(); }, false},
      {"the window key while a failed load waits",
       [](auto& t) {
         t.shown();
         t.fail(LoadFailureKind::Failed, false);
       },
       [](auto& t) { t.delegate->windowDidBecomeKey(); }, false},
  };
  for (const auto& row : rows) {
    Shell t;
    row.state(t);
    const int before = t.platform.webView->focuses;
    row.event(t);
    EXPECT_EQ(t.platform.webView->focuses > before, row.focused) << row.name;
  }
}

}  // namespace
}  // namespace virelo::shell
