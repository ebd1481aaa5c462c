// What the backends' toolkit objects reach the delegate through: every entry point forwarded
// to its own, and each one's answer once the delegate is gone.
#include <gtest/gtest.h>

#include "app_delegate.h"
#include "bootstrap.h"
#include "delegate_link.h"
#include "fake_platform.h"

namespace virelo::shell {
namespace {

using test_support::FakePlatform;
using Strings = std::vector<std::string>;

std::string answer(bool yes) { return yes ? "yes" : "no"; }
std::string answer(NavigationPolicy policy) {
  return policy == NavigationPolicy::Allow ? "allow" : "cancel";
}

// A delegate whose window, page and menu-bar item exist, as the first copy serving later ones.
std::shared_ptr<AppDelegate> shownDelegate(FakePlatform& platform) {
  auto delegate = std::make_shared<AppDelegate>(platform);
  platform.delegate = delegate.get();
  platform.servingLaterCopies = true;
  delegate->showLauncherWindow();
  delegate->attachWebView(80);
  delegate->setupTrayIcon();
  platform.calls.clear();
  platform.webView->loads.clear();
  platform.webView->scripts.clear();
  return delegate;
}

// What the platform saw: its calls, then the page's loads and shell events, work waiting for
// the clock (past the `timersBefore` the shown delegate already had), and whether later copies
// are still served.
Strings trace(FakePlatform& platform, size_t timersBefore) {
  Strings seen = platform.calls;
  for (const auto& url : platform.webView->loads) seen.push_back("load " + url);
  for (const auto& type : platform.shellEventTypes()) seen.push_back("event " + type);
  const auto delays = platform.pendingTimerDelays();
  for (size_t i = timersBefore; i < delays.size(); ++i)
    seen.push_back("timer " + std::to_string(delays[i].count()));
  if (!platform.servingLaterCopies) seen.push_back("later copies not served");
  return seen;
}

struct Entry {
  const char* name;
  std::function<std::string(const AppDelegateLink&)> call;
  std::string gone;   // the answer once the delegate is gone ("" for none)
  std::string alive;  // the answer from the shown delegate
  Strings seen;       // the start of what the platform saw from it (empty: nothing at all)
};

const std::string kHostPage = hostBaseAddress(80) + "/index.html";

const std::vector<Entry>& entries() {
  static const std::vector<Entry> table = {
      {"will finish launching",
       [](const AppDelegateLink& l) { return l.applicationWillFinishLaunching(), ""; },
       "",
       "",
       {"watchSignal 15", "watchSignal 2", "watchSignal 1", "receiveNotificationResponses"}},
      {"did finish launching",
       [](const AppDelegateLink& l) { return l.applicationDidFinishLaunching(), ""; },
       "",
       "",
       {"forwardToRunningCopy app.virelo.launcher"}},
      {"did become active",
       [](const AppDelegateLink& l) { return l.applicationDidBecomeActive(), ""; },
       "",
       "",
       {}},
      {"reopen",
       [](const AppDelegateLink& l) { return answer(l.applicationShouldHandleReopen(false)); },
       "yes",
       "yes",
       {"unhideApplication", "window.show", "activateIgnoringOtherApps"}},
      {"later copy",
       [](const AppDelegateLink& l) { return l.laterCopyAskedToComeForward(), ""; },
       "",
       "",
       {"unhideApplication", "window.show", "activateIgnoringOtherApps"}},
      {"will terminate",
       [](const AppDelegateLink& l) { return l.applicationWillTerminate(), ""; },
       "",
       "",
       {"later copies not served"}},
      {"should close",
       [](const AppDelegateLink& l) { return answer(l.windowShouldClose()); },
       "yes",
       "no",
       {"window.hide", "event window-hidden"}},
      {"became key",
       [](const AppDelegateLink& l) { return l.windowDidBecomeKey(), ""; },
       "",
       "",
       {"event window-focus", "event window-shown"}},
      {"miniaturized",
       [](const AppDelegateLink& l) { return l.windowDidMiniaturize(), ""; },
       "",
       "",
       {"event window-hidden"}},
      {"deminiaturized",
       [](const AppDelegateLink& l) { return l.windowDidDeminiaturize(), ""; },
       "",
       "",
       {"event window-shown"}},
      {"menu opens", [](const AppDelegateLink& l) { return l.menuWillOpen(), ""; }, "", "", {}},
      {"menu entry",
       [](const AppDelegateLink& l) { return l.performMenuAction(MenuAction::Website), ""; },
       "",
       "",
       {"openURL https://virelo.app"}},
      {"committed",
       [](const AppDelegateLink& l) { return l.webViewDidCommitNavigation(kHostPage), ""; },
       "",
       "",
       {"timer " + std::to_string(std::chrono::milliseconds(kPageShowAfterCommit).count())}},
      {"finished",
       [](const AppDelegateLink& l) { return l.webViewDidFinishNavigation(), ""; },
       "",
       "",
       {}},
      {"failed",
       [](const AppDelegateLink& l) {
         return l.webViewDidFailNavigation({"NSURLErrorDomain", -1004, true, false, kHostPage}), "";
       },
       "",
       "",
       {"timer " + std::to_string(kPageRetryFirstDelay.count())}},
      {"content process ended",
       [](const AppDelegateLink& l) {
         return l.webContentProcessDidTerminate(WebProcessEnd::Crashed), "";
       },
       "",
       "",
       {"load http://127.0.0.1:80/"}},
      {"content process not answering",
       [](const AppDelegateLink& l) { return l.webContentProcessResponsivenessChanged(false), ""; },
       "",
       "",
       {"timer " + std::to_string(std::chrono::milliseconds(kPageUnresponsiveLimit).count())}},
      {"response",
       [](const AppDelegateLink& l) {
         return answer(l.decidePolicyForNavigationResponse({kHostPage, true, true, std::nullopt}));
       },
       "cancel",
       "allow",
       {}},
      {"navigation",
       [](const AppDelegateLink& l) {
         return answer(l.decidePolicyForNavigationAction({kHostPage, false}));
       },
       "cancel",
       "allow",
       {}},
      {"new window",
       [](const AppDelegateLink& l) {
         return l.createWebViewForNavigationAction({"https://example.com/", true}), "";
       },
       "",
       "",
       {"openURL https://example.com/"}},
      {"page message",
       [](const AppDelegateLink& l) {
         return l.didReceiveScriptMessage({"virelo", R"({"type":"window:minimize"})"}), "";
       },
       "",
       "",
       {"window.iconify"}},
      {"notification",
       [](const AppDelegateLink& l) {
         return l.didReceiveNotificationResponse(NotificationResponse::Opened), "";
       },
       "",
       "",
       {"unhideApplication", "window.show", "activateIgnoringOtherApps"}},
  };
  return table;
}

TEST(DelegateLink, ForwardsEachEntryPointToItsOwn) {
  unsetenv("VIRELO_HOST_BINARY");
  for (const auto& e : entries()) {
    FakePlatform platform;
    auto delegate = shownDelegate(platform);
    const size_t timersBefore = platform.pendingTimerDelays().size();
    const AppDelegateLink link(delegate);
    EXPECT_EQ(e.call(link), e.alive) << e.name;
    const Strings seen = trace(platform, timersBefore);
    if (e.seen.empty()) EXPECT_EQ(seen, Strings{}) << e.name;
    else
      EXPECT_EQ(Strings(seen.begin(), seen.begin() + std::min(seen.size(), e.seen.size())), e.seen)
          << e.name;
    platform.joinBackground();
    platform.drainMain();
  }
}

// After the event loop a toolkit may still call: nothing happens, and each answer is the one an
// ending application gives.
TEST(DelegateLink, AnswersForADelegateThatIsGone) {
  for (const auto& e : entries()) {
    FakePlatform platform;
    auto delegate = shownDelegate(platform);
    const AppDelegateLink link(delegate);
    delegate.reset();
    platform.delegate = nullptr;
    platform.calls.clear();
    EXPECT_EQ(e.call(link), e.gone) << e.name;
    EXPECT_EQ(platform.calls, Strings{}) << e.name;
    EXPECT_TRUE(platform.servingLaterCopies) << e.name;
  }
  EXPECT_EQ(AppDelegateLink().windowShouldClose(), true) << "a link to no delegate at all";
}

}  // namespace
}  // namespace virelo::shell
