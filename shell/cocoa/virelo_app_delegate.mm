#import "virelo_app_delegate.h"

#include "app_delegate.h"
#include "conversions.h"

using virelo::shell::AppDelegate;
using virelo::shell::AppDelegateLink;
using virelo::shell::LoadFailure;
using virelo::shell::MenuAction;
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
  // The C++ delegate outlives the event loop; a late callback after the loop has ended finds
  // the link answering for it instead of a dangling object.
  AppDelegateLink _core;
}

- (instancetype)initWithCore:(AppDelegateLink)core {
  if ((self = [super init])) _core = std::move(core);
  return self;
}

// ---- NSApplicationDelegate. Neither applicationShouldTerminate: nor
// applicationShouldTerminateAfterLastWindowClosed: is implemented: a quit from the system is
// never delayed, and closing the window never quits.

- (void)applicationWillFinishLaunching:(NSNotification*)notification {
  _core.applicationWillFinishLaunching();
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  _core.applicationDidFinishLaunching();
}

- (void)applicationDidBecomeActive:(NSNotification*)notification {
  _core.applicationDidBecomeActive();
}

- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag {
  return _core.applicationShouldHandleReopen(flag);
}

- (void)applicationWillTerminate:(NSNotification*)notification {
  _core.applicationWillTerminate();
}

// ---- NSWindowDelegate

- (BOOL)windowShouldClose:(NSWindow*)sender {
  return _core.windowShouldClose();
}

- (void)windowDidBecomeKey:(NSNotification*)notification {
  _core.windowDidBecomeKey();
}

- (void)windowDidMiniaturize:(NSNotification*)notification {
  _core.windowDidMiniaturize();
}

- (void)windowDidDeminiaturize:(NSNotification*)notification {
  _core.windowDidDeminiaturize();
}

// ---- NSMenuDelegate (only the menu-bar item's menu has this delegate)

- (void)menuWillOpen:(NSMenu*)menu {
  _core.menuWillOpen();
}

// ---- Menu actions

- (void)handleOpenAction {
  _core.performMenuAction(MenuAction::Open);
}

- (void)handleMusicAction {
  _core.performMenuAction(MenuAction::Music);
}

- (void)handleFolderAction {
  _core.performMenuAction(MenuAction::Folder);
}

- (void)handleWebsiteAction {
  _core.performMenuAction(MenuAction::Website);
}

- (void)handleExitAction {
  _core.performMenuAction(MenuAction::Exit);
}

// ---- WKNavigationDelegate

- (void)webView:(WKWebView*)webView didCommitNavigation:(WKNavigation*)navigation {
  _core.webViewDidCommitNavigation(toUtf8(webView.URL.absoluteString));
}

- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation {
  _core.webViewDidFinishNavigation();
}

// WebKit reports only the main frame's navigations here: a sub-frame's or a sub-resource's
// failure is the page's own business and never arrives.

- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(WKNavigation*)navigation
                       withError:(NSError*)error {
  _core.webViewDidFailNavigation(toLoadFailure(error, false));
}

- (void)webView:(WKWebView*)webView
    didFailNavigation:(WKNavigation*)navigation
            withError:(NSError*)error {
  _core.webViewDidFailNavigation(toLoadFailure(error, true));
}

// Implemented, it keeps WebKit from reloading by itself: the core decides. No reason is given.
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
  _core.webContentProcessDidTerminate(WebProcessEnd::Unknown);
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  const NavigationPolicy policy =
      _core.decidePolicyForNavigationAction(toNavigationAction(navigationAction));
  decisionHandler(policy == NavigationPolicy::Allow ? WKNavigationActionPolicyAllow
                                                    : WKNavigationActionPolicyCancel);
}

// Cancelled, never WKNavigationResponsePolicyDownload: nothing is ever saved. For the host's
// page the cancel comes back as WebKit's 102, a failed load.
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler {
  const NavigationPolicy policy =
      _core.decidePolicyForNavigationResponse(toNavigationResponse(navigationResponse));
  decisionHandler(policy == NavigationPolicy::Allow ? WKNavigationResponsePolicyAllow
                                                    : WKNavigationResponsePolicyCancel);
}

// ---- WKUIDelegate: never a second view; the core may hand the address to the browser.

- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures {
  _core.createWebViewForNavigationAction(toNavigationAction(navigationAction));
  return nil;
}

// ---- WKScriptMessageHandler

- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message {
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
  _core.didReceiveScriptMessage(received);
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
  const AppDelegateLink core = _core;
  dispatch_async(dispatch_get_main_queue(), ^{
    core.didReceiveNotificationResponse(answer);
    completionHandler();
  });
}

@end
