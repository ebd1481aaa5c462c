// The launcher window: an NSWindow that can always become key and main, whose title bar the page
// draws itself.

#include "cocoa_platform.h"

#import <QuartzCore/QuartzCore.h>

#include "conversions.h"
#import "virelo_app_delegate.h"

// A borderless-looking window still has to take key status for the page's text fields.
@interface LauncherWindow : NSWindow
@end

@implementation LauncherWindow

- (BOOL)canBecomeKeyWindow {
  return YES;
}

- (BOOL)canBecomeMainWindow {
  return YES;
}

@end

// Out here, where `LauncherWindow` is the Objective-C class: inside virelo::shell the name is the
// core's C++ window type.
static NSWindow* makeLauncherWindow(NSRect contentRect, NSWindowStyleMask styleMask) {
  return [[LauncherWindow alloc] initWithContentRect:contentRect
                                           styleMask:styleMask
                                             backing:NSBackingStoreBuffered
                                               defer:NO];
}

namespace virelo::shell::cocoa {

static_assert(NSUInteger{WindowStyleTitled} == NSWindowStyleMaskTitled);
static_assert(NSUInteger{WindowStyleClosable} == NSWindowStyleMaskClosable);
static_assert(NSUInteger{WindowStyleMiniaturizable} == NSWindowStyleMaskMiniaturizable);
static_assert(NSUInteger{WindowStyleResizable} == NSWindowStyleMaskResizable);
static_assert(NSUInteger{WindowStyleFullSizeContentView} == NSWindowStyleMaskFullSizeContentView);

std::optional<Rect> CocoaPlatform::mainScreenVisibleFrame() {
  NSScreen* screen = [NSScreen mainScreen];
  if (!screen) return std::nullopt;
  return toRect(screen.visibleFrame);
}

std::unique_ptr<Window> CocoaPlatform::createWindow(const WindowDescription& d) {
  NSWindow* window =
      makeLauncherWindow(toNSRect(d.contentRect), static_cast<NSWindowStyleMask>(d.mac.styleMask));
  // Under ARC the window must not also release itself on close.
  window.releasedWhenClosed = NO;
  window.title = toNSString(d.title);
  window.titleVisibility = d.mac.titleVisible ? NSWindowTitleVisible : NSWindowTitleHidden;
  window.titlebarAppearsTransparent = d.mac.titlebarTransparent;
  window.movableByWindowBackground = d.mac.movableByWindowBackground;
  // With a full-size content view the content and the frame are the same rectangle.
  window.contentMinSize = toNSSize(d.minSize);
  window.backgroundColor = toNSColor(d.backgroundColor);
  window.delegate = appDelegate_;
  for (NSWindowButton button : {NSWindowCloseButton, NSWindowMiniaturizeButton, NSWindowZoomButton})
    [window standardWindowButton:button].hidden = d.mac.standardButtonsHidden;

  NSRect bounds = window.contentView
                      ? window.contentView.bounds
                      : NSMakeRect(0, 0, d.contentRect.size.width, d.contentRect.size.height);
  NSView* content = [[NSView alloc] initWithFrame:bounds];
  content.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
  window.contentView = content;
  return std::make_unique<CocoaWindow>(window);
}

std::optional<Rect> CocoaWindow::contentBounds() const {
  NSView* content = window_.contentView;
  if (!content) return std::nullopt;
  return toRect(content.bounds);
}

void CocoaWindow::hide() { [window_ orderOut:nil]; }
void CocoaWindow::show() {
  [window_ makeKeyAndOrderFront:nil];
}
void CocoaWindow::orderFrontRegardless() { [window_ orderFrontRegardless]; }
bool CocoaWindow::isIconified() const { return window_.miniaturized; }
// miniaturize: and zoom: work without the (hidden) title-bar buttons, unlike their perform*
// variants, which would only beep.
void CocoaWindow::iconify() { [window_ miniaturize:nil]; }
void CocoaWindow::restore() { [window_ deminiaturize:nil]; }
void CocoaWindow::zoom() { [window_ zoom:nil]; }
void CocoaWindow::close() { [window_ close]; }

void CocoaWindow::afterFirstFrame(std::function<void()> work) {
  // Drawn now, and committed to the window server now: left to itself, Core Animation commits
  // when the run loop next goes round, and a main-queue block may run before that.
  [window_ displayIfNeeded];
  [CATransaction flush];
  dispatch_async(dispatch_get_main_queue(), ^{
    work();
  });
}

bool CocoaWindow::ownsEvent(const NativeEvent& event) const {
  // Every event this platform hands out is a CocoaEvent.
  return static_cast<const CocoaEvent&>(event).nativeEvent().window == window_;
}

void CocoaWindow::performWindowDrag(const NativeEvent& event) {
  // Every event this platform hands out is a CocoaEvent.
  [window_ performWindowDragWithEvent:static_cast<const CocoaEvent&>(event).nativeEvent()];
}

}  // namespace virelo::shell::cocoa
