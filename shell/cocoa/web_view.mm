// The page view: WKWebView configured once, with the bootstrap script and the "virelo" message
// channel, below the splash until the page has loaded.

#include "cocoa_platform.h"

#import <objc/runtime.h>

#include "conversions.h"
#include "page_channel.h"
#import "virelo_app_delegate.h"
#include "web_engine.h"

// WebKit's own context menu is a browser's (Open Link in New Window, Download Linked File,
// Reload, Inspect Element, ...): only its edit entries stay, known by the identifiers WebKit
// gives them. No menu opens when none is left.
@interface VireloWebView : WKWebView
@end

@implementation VireloWebView

- (void)willOpenMenu:(NSMenu*)menu withEvent:(NSEvent*)event {
  [super willOpenMenu:menu withEvent:event];
  std::vector<virelo::shell::PageMenuEntry> entries;
  NSArray<NSMenuItem*>* items = [menu.itemArray copy];
  for (NSMenuItem* item in items) {
    entries.push_back(item.separatorItem ? virelo::shell::PageMenuEntry::Separator
                                         : virelo::shell::pageMenuEntryForIdentifier(
                                               virelo::shell::cocoa::toStdString(item.identifier)));
  }
  const std::vector<bool> kept = virelo::shell::keptPageMenuEntries(entries);
  for (NSUInteger i = 0; i < items.count; ++i)
    if (!kept[i]) [menu removeItem:items[i]];
}

@end

namespace virelo::shell::cocoa {
namespace {

WKUserScript* documentStartScript(const std::string& source) {
  return [[WKUserScript alloc] initWithSource:toNSString(source)
                                injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                             forMainFrameOnly:YES];
}

// WebKit's private keys come and go between releases, and key-value coding throws
// NSUnknownKeyException for a key it cannot set. This asks what setValue:forKey: would look
// for (set<Key>:, _set<Key>:, then the instance variables _<key>, _is<Key>, <key>, is<Key>) and
// leaves the value out when there is none.
void setValueIfKeyKnown(NSObject* object, id value, NSString* key) {
  NSString* capitalized =
      [[key substringToIndex:1].uppercaseString stringByAppendingString:[key substringFromIndex:1]];
  bool known = false;
  for (NSString* prefix in @[ @"set", @"_set" ]) {
    SEL setter = NSSelectorFromString([NSString stringWithFormat:@"%@%@:", prefix, capitalized]);
    known = known || [object respondsToSelector:setter];
  }
  if (!known && [object.class accessInstanceVariablesDirectly]) {
    for (NSString* name in @[
           [@"_" stringByAppendingString:key], [@"_is" stringByAppendingString:capitalized], key,
           [@"is" stringByAppendingString:capitalized]
         ])
      known = known || class_getInstanceVariable(object.class, name.UTF8String) != nullptr;
  }
  if (known) [object setValue:value forKey:key];
}

class CocoaWebView final : public WebView {
 public:
  CocoaWebView(WKWebView* view, WKUserContentController* controller)
      : view_(view), controller_(controller) {}

  // The URL system's idle time-out stays its default; the core's deadline ends a load that
  // never commits, however slowly its bytes trickle in.
  void load(const std::string& url) override {
    NSURL* address = [NSURL URLWithString:toNSString(url)];
    // The request takes no nil; the core's own parse already let the address through, and what
    // happens to one AppKit refuses is the interface's: nothing loads.
    if (!address) return;
    [view_ loadRequest:[NSURLRequest requestWithURL:address]];
  }

  void stopLoading() override { [view_ stopLoading]; }

  void setHidden(bool hidden) override { view_.hidden = hidden; }

  void evaluateJavaScript(const std::string& script) override {
    [view_ evaluateJavaScript:toNSString(script) completionHandler:nil];
  }

  void setUserScript(const std::string& script) override {
    [controller_ removeAllUserScripts];
    if (!script.empty()) [controller_ addUserScript:documentStartScript(script)];
  }

  // AppKit makes the window its own first responder unless told; typing and Edit > Paste then
  // go nowhere.
  void focus() override { [view_.window makeFirstResponder:view_]; }
  // WKWebView has no public way to end its content process: the blank document replaces the
  // page, whose scripts stop once it commits. Until then the bootstrap, told first by the core,
  // hands the token to nothing.
  void discardPage() override {
    [view_ stopLoading];
    NSURL* blank = [NSURL URLWithString:toNSString(kWarmUpAddress)];
    if (blank) [view_ loadRequest:[NSURLRequest requestWithURL:blank]];
  }
  // No public way, and no public word of a content process that stops answering: the core never
  // asks here.
  void endContentProcess() override {}

 private:
  WKWebView* view_;
  // The view's own controller: its configuration property hands out copies, which share it.
  WKUserContentController* controller_;
};

}  // namespace

std::unique_ptr<WebView> CocoaPlatform::createWebView(Window& window, const WebViewConfiguration& c,
                                                      SplashView* below) {
  WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
  configuration.mediaTypesRequiringUserActionForPlayback =
      c.mediaRequiresUserGesture ? WKAudiovisualMediaTypeAll : WKAudiovisualMediaTypeNone;
  setValueIfKeyKnown(configuration.preferences, @(c.developerExtrasEnabled),
                     @"developerExtrasEnabled");

  // The controller keeps its handler strongly; the delegate lives as long as the application.
  WKUserContentController* controller = [[WKUserContentController alloc] init];
  [controller addScriptMessageHandler:appDelegate_ name:toNSString(c.messageHandlerName)];
  // Empty for the warm-up: the bootstrap is added once a host is named, before its page loads.
  if (!c.userScript.empty()) [controller addUserScript:documentStartScript(c.userScript)];
  configuration.userContentController = controller;

  NSView* content = static_cast<CocoaWindow&>(window).nativeWindow().contentView;
  if (!content) return nullptr;

  WKWebView* view = [[VireloWebView alloc] initWithFrame:content.bounds
                                           configuration:configuration];
  view.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
  view.navigationDelegate = appDelegate_;
  view.UIDelegate = appDelegate_;
  // Until the page paints, the window's own dark background shows instead of white.
  setValueIfKeyKnown(view, @(c.drawsBackground), @"drawsBackground");
  view.hidden = YES;

  NSView* splash = below ? nativeSplashView(*below) : nil;
  if (splash && splash.superview == content)
    [content addSubview:view positioned:NSWindowBelow relativeTo:splash];
  else [content addSubview:view];
  return std::make_unique<CocoaWebView>(view, controller);
}

}  // namespace virelo::shell::cocoa
