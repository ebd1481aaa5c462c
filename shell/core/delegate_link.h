#pragma once
// What a backend's toolkit objects hold to reach the AppDelegate. AppKit, WebKit and the
// notification center may call them after the event loop has ended and the delegate is gone;
// the link then answers for it, so that no backend method has to ask whether it is still there.
//
// Copyable and cheap; safe to copy into blocks and callbacks that run on any thread, though the
// entry points themselves are called on the main thread only.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform.h"

namespace virelo::shell {

class AppDelegateLink {
 public:
  AppDelegateLink() = default;
  explicit AppDelegateLink(std::weak_ptr<AppDelegate> delegate) : delegate_(std::move(delegate)) {}

  // What each entry point answers once the delegate is gone: the application is ending, so
  // nothing comes forward and nothing loads, and AppKit does what it does without a delegate.
  static constexpr bool kGoneHandlesReopen = true;      // the system's own reopen, if any
  static constexpr bool kGoneWindowShouldClose = true;  // no hiding to the menu bar any more
  static constexpr NavigationPolicy kGoneNavigationPolicy = NavigationPolicy::Cancel;

  void applicationWillFinishLaunching() const;
  void applicationDidFinishLaunching() const;
  void applicationDidBecomeActive() const;
  bool applicationShouldHandleReopen(bool hasVisibleWindows) const;
  void laterCopyAskedToComeForward() const;
  void applicationWillTerminate() const;
  bool windowShouldClose() const;
  void windowDidBecomeKey() const;
  void windowDidMiniaturize() const;
  void windowDidDeminiaturize() const;
  void menuWillOpen() const;
  void performMenuAction(MenuAction action) const;
  void webViewDidCommitNavigation(const std::optional<std::string>& url) const;
  void webViewDidFinishNavigation() const;
  void webViewDidFailNavigation(const LoadFailure& failure) const;
  void webContentProcessDidTerminate(WebProcessEnd reason) const;
  void webContentProcessResponsivenessChanged(bool responsive) const;
  NavigationPolicy decidePolicyForNavigationAction(const NavigationAction& action) const;
  NavigationPolicy decidePolicyForNavigationResponse(const NavigationResponse& response) const;
  void createWebViewForNavigationAction(const NavigationAction& action) const;
  void didReceiveScriptMessage(const ScriptMessage& message) const;
  void didReceiveNotificationResponse(NotificationResponse response) const;

 private:
  // The one place that asks: the entry point while the delegate is there, else `gone`.
  template <class Result, class Entry>
  Result forward(Result gone, Entry&& entry) const;
  template <class Entry>
  void forward(Entry&& entry) const;

  std::weak_ptr<AppDelegate> delegate_;
};

}  // namespace virelo::shell
