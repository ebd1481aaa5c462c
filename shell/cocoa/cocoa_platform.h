#pragma once
// The AppKit + WebKit platform: thin wrappers that copy the core's descriptions onto native
// objects and hand native events back. Every decision stays in the core's AppDelegate.
// Objective-C++ with ARC; included only from .mm files.

#import <AppKit/AppKit.h>
#import <WebKit/WebKit.h>

#if !__has_feature(objc_arc)
#error "shell/cocoa is written for ARC: compile with -fobjc-arc"
#endif

#include <memory>
#include <vector>

#include "delegate_link.h"
#include "platform.h"

@class VireloAppDelegate;

namespace virelo::shell {
class SingleInstance;
}

namespace virelo::shell::cocoa {

// The NSWindow behind a core Window (every Window this platform hands out is one of these).
class CocoaWindow final : public Window {
 public:
  explicit CocoaWindow(NSWindow* window) : window_(window) {}
  NSWindow* nativeWindow() const { return window_; }

  std::optional<Rect> contentBounds() const override;
  void hide() override;
  void show() override;
  void orderFrontRegardless() override;
  bool isIconified() const override;
  void iconify() override;
  void restore() override;
  void zoom() override;
  bool ownsEvent(const NativeEvent& event) const override;
  void performWindowDrag(const NativeEvent& event) override;
  void close() override;
  void afterFirstFrame(std::function<void()> work) override;

 private:
  NSWindow* window_;
};

class CocoaSplashView;

class CocoaPlatform final : public Platform {
 public:
  CocoaPlatform() = default;
  CocoaPlatform(const CocoaPlatform&) = delete;
  CocoaPlatform& operator=(const CocoaPlatform&) = delete;

  // application.mm
  int runEventLoop(AppDelegate& delegate) override;
  void terminate() override;
  SystemVersion systemVersion() override;
  std::unique_ptr<SignalWatch> watchSignal(int number, std::function<void()> received) override;
  void activateIgnoringOtherApps() override;
  void activate() override;
  void yieldActivation(int64_t processId) override;
  bool isActive() override;
  void activateRunningCopy(int64_t processId) override;
  void unhideApplication() override;
  void openURL(const std::string& url) override;
  void openFolder(const std::filesystem::path& folder) override;
  void dispatchMain(std::function<void()> work) override;
  void dispatchMainAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
  void dispatchBackground(std::function<void()> work) override;

  // menus.mm
  void setMainMenu(const std::vector<MenuDescription>& menus) override;
  std::unique_ptr<StatusItem> createStatusItem(const StatusItemDescription& description,
                                               const MenuDescription& menu) override;

  // bundle.mm
  std::optional<std::string> bundleIdentifier() override;
  std::filesystem::path bundlePath() override;
  std::vector<std::filesystem::path> hostBinaryFolders() override;
  std::string hostNotFoundText() override;
  StatusItemPlace statusItemPlace() override { return StatusItemPlace::MenuBar; }
  std::optional<std::filesystem::path> resourcePath(const std::string& name,
                                                    const std::string& extension) override;
  std::filesystem::path dataRoot() override;
  bool secureRandomBytes(uint8_t* out, size_t size) override;

  // launcher_window.mm
  std::optional<Rect> mainScreenVisibleFrame() override;
  std::unique_ptr<Window> createWindow(const WindowDescription& description) override;

  // splash_view.mm
  std::unique_ptr<SplashView> buildSplashView(Window& window,
                                              const SplashDescription& description) override;

  // web_view.mm
  std::unique_ptr<WebView> createWebView(Window& window, const WebViewConfiguration& configuration,
                                         SplashView* below) override;

  // events.mm
  bool isLeftMouseButtonDown() override;
  std::unique_ptr<EventMonitor> addLocalMouseDownMonitor(
      std::function<void(EventRef)> handler) override;

  // panels.mm
  void showAlert(const AlertDescription& alert, std::function<void()> onClose) override;
  void beginFolderPicker(Window& window, const FolderPickerDescription& description,
                         std::function<void(FolderPickerAnswer)> completion) override;

  // single_instance.mm
  std::optional<int64_t> forwardToRunningCopy(
      const std::string& identifier, const std::function<void(int64_t)>& beforeAsking) override;
  void stopServingLaterCopies() override;

  // notifications.mm
  void receiveNotificationResponses(const NotificationPresentation& inFront) override;
  void requestNotificationAuthorization(std::function<void(bool granted)> completion) override;
  void addNotification(const std::string& identifier, const std::string& title,
                       const std::string& body) override;

 private:
  // Strong: NSApplication, NSWindow, NSMenu, WKWebView and the notification center hold their
  // delegates weakly, so this is what keeps the one VireloAppDelegate alive.
  VireloAppDelegate* appDelegate_ = nil;
  AppDelegateLink core_;  // what the one VireloAppDelegate forwards to

  // single_instance.mm
  void watchLaterCopies();
  std::shared_ptr<SingleInstance> singleInstance_;
  dispatch_source_t instanceSource_ = nil;  // the first copy's socket
};

// events.mm: the NSEvent behind a core event.
class CocoaEvent final : public NativeEvent {
 public:
  explicit CocoaEvent(NSEvent* event) : event_(event) {}
  EventType type() const override;
  NSEvent* nativeEvent() const { return event_; }

 private:
  NSEvent* event_;
};

// splash_view.mm: the splash's root view, for ordering the web view below it.
NSView* nativeSplashView(SplashView& splash);

}  // namespace virelo::shell::cocoa
