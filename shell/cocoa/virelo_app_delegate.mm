#import "virelo_app_delegate.h"

#include "app_delegate.h"
#include "conversions.h"

using virelo::shell::AppDelegate;
using virelo::shell::LoadFailure;
using virelo::shell::NavigationAction;
using virelo::shell::NavigationPolicy;
using virelo::shell::NavigationResponse;
using virelo::shell::NotificationResponse;
using virelo::shell::ScriptMessage;
using virelo::shell::WebProcessEnd;
using virelo::shell::cocoa::toStdString;
using virelo::shell::cocoa::toUtf8;

namespace {

NavigationAction toNavigationAction(WKNavigationAction* action) {
  NavigationAction result;
  if (NSURL* url = action.request.URL) result.url = toUtf8(url.absoluteString);
  result.linkActivated = action.navigationType == WKNavigationTypeLinkActivated;
  return result;
}

NotificationResponse toNotificationResponse(NSString* actionIdentifier) {
  if ([actionIdentifier isEqualToString:UNNotificationDefaultActionIdentifier])
    return NotificationResponse::Opened;
  if ([actionIdentifier isEqualToString:UNNotificationDismissActionIdentifier])
    return NotificationResponse::Dismissed;
  return NotificationResponse::Other;
}

// What the error means is the core's to read, from its domain and code.
LoadFailure toLoadFailure(NSError* error, bool committed) {
  LoadFailure failure;
  failure.domain = toStdString(error.domain);
  failure.code = error.code;
  failure.committed = committed;
  id url = error.userInfo[NSURLErrorFailingURLErrorKey];
  if ([url isKindOfClass:[NSURL class]]) failure.url = toUtf8([url absoluteString]);
  return failure;
}

NavigationResponse toNavigationResponse(WKNavigationResponse* navigationResponse) {
  NavigationResponse result;
  NSURLResponse* response = navigationResponse.response;
  if (NSURL* url = response.URL) result.url = toUtf8(url.absoluteString);
  result.mainFrame = navigationResponse.forMainFrame;
  result.canShowMimeType = navigationResponse.canShowMIMEType;
  if ([response isKindOfClass:[NSHTTPURLResponse class]]) {
    // Looked up without regard to case.
    NSString* disposition =
        [(NSHTTPURLResponse*)response valueForHTTPHeaderField:@"Content-Disposition"];
    if (disposition) result.contentDisposition = toUtf8(disposition);
  }
  return result;
}

}  // namespace

@implementation VireloAppDelegate {
  // The C++ delegate outlives the event loop; weak all the same, so a late callback after the
  // loop has ended finds nothing instead of a dangling object.
  std::weak_ptr<AppDelegate> _core;
}

- (instancetype)initWithCore:(std::weak_ptr<AppDelegate>)core {
  if ((self = [super init])) _core = std::move(core);
  return self;
}

// ---- NSApplicationDelegate. Neither applicationShouldTerminate: nor
// applicationShouldTerminateAfterLastWindowClosed: is implemented: a quit from the system is
// never delayed, and closing the window never quits.

- (void)applicationWillFinishLaunching:(NSNotification*)notification {
  if (auto core = _core.lock()) core->applicationWillFinishLaunching();
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  if (auto core = _core.lock()) core->applicationDidFinishLaunching();
}

- (void)applicationDidBecomeActive:(NSNotification*)notification {
  if (auto core = _core.lock()) core->applicationDidBecomeActive();
}

- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag {
  if (auto core = _core.lock()) return core->applicationShouldHandleReopen(flag);
  return YES;
}

- (void)applicationWillTerminate:(NSNotification*)notification {
  if (auto core = _core.lock()) core->applicationWillTerminate();
}

// ---- NSWindowDelegate

- (BOOL)windowShouldClose:(NSWindow*)sender {
  auto core = _core.lock();
  return core ? core->windowShouldClose() : YES;
}

- (void)windowDidBecomeKey:(NSNotification*)notification {
  if (auto core = _core.lock()) core->windowDidBecomeKey();
}

- (void)windowDidMiniaturize:(NSNotification*)notification {
  if (auto core = _core.lock()) core->windowDidMiniaturize();
}

- (void)windowDidDeminiaturize:(NSNotification*)notification {
  if (auto core = _core.lock()) core->windowDidDeminiaturize();
}

// ---- NSMenuDelegate (only the menu-bar item's menu has this delegate)

- (void)menuWillOpen:(NSMenu*)menu {
  if (auto core = _core.lock()) core->menuWillOpen();
}

// ---- Menu actions

- (void)handleOpenAction {
  if (auto core = _core.lock()) core->handleOpenAction();
}

- (void)handleMusicAction {
  if (auto core = _core.lock()) core->handleMusicAction();
}

- (void)handleFolderAction {
  if (auto core = _core.lock()) core->handleFolderAction();
}

- (void)handleWebsiteAction {
  if (auto core = _core.lock()) core->handleWebsiteAction();
}

- (void)handleExitAction {
  if (auto core = _core.lock()) core->handleExitAction();
}

// ---- WKNavigationDelegate

- (void)webView:(WKWebView*)webView didCommitNavigation:(WKNavigation*)navigation {
  if (auto core = _core.lock())
    core->webViewDidCommitNavigation(toUtf8(webView.URL.absoluteString));
}

- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation {
  if (auto core = _core.lock()) core->webViewDidFinishNavigation();
}

// WebKit reports only the main frame's navigations here: a sub-frame's or a sub-resource's
// failure is the page's own business and never arrives.

- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(WKNavigation*)navigation
                       withError:(NSError*)error {
  if (auto core = _core.lock()) core->webViewDidFailNavigation(toLoadFailure(error, false));
}

- (void)webView:(WKWebView*)webView
    didFailNavigation:(WKNavigation*)navigation
            withError:(NSError*)error {
  if (auto core = _core.lock()) core->webViewDidFailNavigation(toLoadFailure(error, true));
}

// Implemented, it keeps WebKit from reloading by itself: the core decides. No reason is given.
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
  if (auto core = _core.lock()) core->webContentProcessDidTerminate(WebProcessEnd::Unknown);
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  auto core = _core.lock();
  const NavigationPolicy policy =
      core ? core->decidePolicyForNavigationAction(toNavigationAction(navigationAction))
           : NavigationPolicy::Cancel;
  decisionHandler(policy == NavigationPolicy::Allow ? WKNavigationActionPolicyAllow
                                                    : WKNavigationActionPolicyCancel);
}

// Cancelled, never WKNavigationResponsePolicyDownload: nothing is ever saved. For the host's
// page the cancel comes back as WebKit's 102, a failed load.
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler {
  auto core = _core.lock();
  const NavigationPolicy policy =
      core ? core->decidePolicyForNavigationResponse(toNavigationResponse(navigationResponse))
           : NavigationPolicy::Cancel;
  decisionHandler(policy == NavigationPolicy::Allow ? WKNavigationResponsePolicyAllow
                                                    : WKNavigationResponsePolicyCancel);
}

// ---- WKUIDelegate: never a second view; the core may hand the address to the browser.

- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures {
  if (auto core = _core.lock())
    core->createWebViewForNavigationAction(toNavigationAction(navigationAction));
  return nil;
}

// ---- WKScriptMessageHandler

- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message {
  auto core = _core.lock();
  if (!core) return;
  ScriptMessage received;
  received.name = toStdString(message.name);
  // Only a string body counts; anything else (an object posted straight to the handler) and a
  // string with no UTF-8 form arrive without one and are ignored by the core.
  if ([message.body isKindOfClass:[NSString class]]) {
    NSString* body = message.body;
    // Asked first: converting copies whatever size the page sent.
    if (!AppDelegate::acceptsPageMessageLength(body.length)) return;
    received.body = toUtf8(body);
  }
  core->didReceiveScriptMessage(received);
}

// ---- UNUserNotificationCenterDelegate

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:(void (^)(UNNotificationPresentationOptions))completionHandler {
  completionHandler(self.presentationInFront);
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler {
  const NotificationResponse answer = toNotificationResponse(response.actionIdentifier);
  // The centre does not promise the main thread for its delegate calls.
  std::weak_ptr<AppDelegate> weak = _core;
  dispatch_async(dispatch_get_main_queue(), ^{
    if (auto core = weak.lock()) core->didReceiveNotificationResponse(answer);
    completionHandler();
  });
}

@end
