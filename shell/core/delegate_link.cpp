/*
 * Passes toolkit events on to the AppDelegate for as long as it exists. Each entry point wraps the
 * delegate's method of the same name in a lambda and hands it to forward, which locks the weak
 * pointer and runs the lambda at once, on the calling thread. Events that need an answer also hand
 * over the value to return once the delegate is gone; the others are then dropped. A
 * default-constructed link behaves as if its delegate were already gone.
 */
#include "delegate_link.h"

#include "app_delegate.h"

namespace virelo::shell {

// The fallback's type fixes Result, so the entry's answer is converted to it: bool or
// NavigationPolicy here.
template <class Result, class Entry>
Result AppDelegateLink::forward(Result gone, Entry&& entry) const {
  // The locked pointer owns the delegate until the entry returns, so it cannot be destroyed
  // midway, even if its last other owner lets go during the call.
  if (const auto delegate = delegate_.lock()) return entry(*delegate);
  return gone;
}

// Chosen when no fallback is passed.
template <class Entry>
void AppDelegateLink::forward(Entry&& entry) const {
  if (const auto delegate = delegate_.lock()) entry(*delegate);
}

void AppDelegateLink::applicationWillFinishLaunching() const {
  forward([](AppDelegate& d) { d.applicationWillFinishLaunching(); });
}
void AppDelegateLink::applicationDidFinishLaunching() const {
  forward([](AppDelegate& d) { d.applicationDidFinishLaunching(); });
}
void AppDelegateLink::applicationDidBecomeActive() const {
  forward([](AppDelegate& d) { d.applicationDidBecomeActive(); });
}
bool AppDelegateLink::applicationShouldHandleReopen(bool hasVisibleWindows) const {
  // With the delegate gone the answer is true, whatever hasVisibleWindows says.
  return forward(kGoneHandlesReopen, [hasVisibleWindows](AppDelegate& d) {
    return d.applicationShouldHandleReopen(hasVisibleWindows);
  });
}
void AppDelegateLink::laterCopyAskedToComeForward() const {
  forward([](AppDelegate& d) { d.laterCopyAskedToComeForward(); });
}
void AppDelegateLink::applicationWillTerminate() const {
  forward([](AppDelegate& d) { d.applicationWillTerminate(); });
}
bool AppDelegateLink::windowShouldClose() const {
  return forward(kGoneWindowShouldClose, [](AppDelegate& d) { return d.windowShouldClose(); });
}
void AppDelegateLink::windowDidBecomeKey() const {
  forward([](AppDelegate& d) { d.windowDidBecomeKey(); });
}
void AppDelegateLink::windowDidMiniaturize() const {
  forward([](AppDelegate& d) { d.windowDidMiniaturize(); });
}
void AppDelegateLink::windowDidDeminiaturize() const {
  forward([](AppDelegate& d) { d.windowDidDeminiaturize(); });
}
void AppDelegateLink::menuWillOpen() const {
  forward([](AppDelegate& d) { d.menuWillOpen(); });
}
void AppDelegateLink::performMenuAction(MenuAction action) const {
  forward([action](AppDelegate& d) { d.performMenuAction(action); });
}
void AppDelegateLink::webViewDidCommitNavigation(const std::optional<std::string>& url) const {
  // Capturing by reference is sound only because forward runs the lambda before it returns; an
  // entry kept for later would need its own copy of url.
  forward([&url](AppDelegate& d) { d.webViewDidCommitNavigation(url); });
}
void AppDelegateLink::webViewDidFinishNavigation() const {
  forward([](AppDelegate& d) { d.webViewDidFinishNavigation(); });
}
void AppDelegateLink::webViewDidFailNavigation(const LoadFailure& failure) const {
  forward([&failure](AppDelegate& d) { d.webViewDidFailNavigation(failure); });
}
void AppDelegateLink::webContentProcessDidTerminate(WebProcessEnd reason) const {
  forward([reason](AppDelegate& d) { d.webContentProcessDidTerminate(reason); });
}
void AppDelegateLink::webContentProcessResponsivenessChanged(bool responsive) const {
  forward([responsive](AppDelegate& d) { d.webContentProcessResponsivenessChanged(responsive); });
}
NavigationPolicy AppDelegateLink::decidePolicyForNavigationResponse(
    const NavigationResponse& response) const {
  return forward(kGoneNavigationPolicy, [&response](AppDelegate& d) {
    return d.decidePolicyForNavigationResponse(response);
  });
}
NavigationPolicy AppDelegateLink::decidePolicyForNavigationAction(
    const NavigationAction& action) const {
  // Without a delegate to judge the action, the answer is Cancel, so the navigation does not go
  // ahead.
  return forward(kGoneNavigationPolicy,
                 [&action](AppDelegate& d) { return d.decidePolicyForNavigationAction(action); });
}
void AppDelegateLink::createWebViewForNavigationAction(const NavigationAction& action) const {
  forward([&action](AppDelegate& d) { d.createWebViewForNavigationAction(action); });
}
void AppDelegateLink::didReceiveScriptMessage(const ScriptMessage& message) const {
  forward([&message](AppDelegate& d) { d.didReceiveScriptMessage(message); });
}
void AppDelegateLink::didReceiveNotificationResponse(NotificationResponse response) const {
  forward([response](AppDelegate& d) { d.didReceiveNotificationResponse(response); });
}

}  // namespace virelo::shell
