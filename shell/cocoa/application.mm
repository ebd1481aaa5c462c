// The application object, its event loop, activation and signals, the default handlers for
// addresses and folders, and the main and background queues.

#include "cocoa_platform.h"

#include <signal.h>

#include <algorithm>

#include "app_delegate.h"
#include "conversions.h"
#import "virelo_app_delegate.h"

namespace virelo::shell::cocoa {
namespace {

class DispatchSignalWatch final : public SignalWatch {
 public:
  DispatchSignalWatch(int number, dispatch_source_t source) : number_(number), source_(source) {}
  ~DispatchSignalWatch() override {
    dispatch_source_cancel(source_);
    signal(number_, SIG_DFL);
  }
  DispatchSignalWatch(const DispatchSignalWatch&) = delete;
  DispatchSignalWatch& operator=(const DispatchSignalWatch&) = delete;

 private:
  int number_;
  dispatch_source_t source_;
};

NSRunningApplication* runningApplication(int64_t processId) {
  return [NSRunningApplication runningApplicationWithProcessIdentifier:pid_t(processId)];
}

}  // namespace

int CocoaPlatform::runEventLoop(AppDelegate& delegate) {
  @autoreleasepool {
    NSApplication* application = [NSApplication sharedApplication];
    [application setActivationPolicy:NSApplicationActivationPolicyRegular];
    core_ = AppDelegateLink(delegate.weak_from_this());
    appDelegate_ = [[VireloAppDelegate alloc] initWithCore:core_];
    application.delegate = appDelegate_;
    // Returns only if the loop is stopped; terminate: ends the process from inside it.
    [application run];
    if (instanceSource_) dispatch_source_cancel(instanceSource_);
    application.delegate = nil;
  }
  return 0;
}

std::unique_ptr<SignalWatch> CocoaPlatform::watchSignal(int number,
                                                        std::function<void()> received) {
  // A signal source only watches; the signal's own action has to be switched off, and is given
  // back when there is no source. Children get the default back when started
  // (host_process.cpp).
  const auto previous = signal(number, SIG_IGN);
  dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, uintptr_t(number),
                                                    0, dispatch_get_main_queue());
  if (!source) {
    signal(number, previous);
    return nullptr;
  }
  dispatch_source_set_event_handler(source, ^{
    received();
  });
  dispatch_resume(source);
  return std::make_unique<DispatchSignalWatch>(number, source);
}

void CocoaPlatform::terminate() {
  // No applicationShouldTerminate: delegate, so this posts applicationWillTerminate: and exits.
  [NSApp terminate:nil];
}

SystemVersion CocoaPlatform::systemVersion() {
  // The real release: the app is built against an SDK newer than 10.15, so macOS 11 and later
  // never answer 10.16 here.
  const NSOperatingSystemVersion version = NSProcessInfo.processInfo.operatingSystemVersion;
  return {SystemVersion::Family::MacOS, int(version.majorVersion), int(version.minorVersion)};
}

// The availability checks are written out: -Wunguarded-availability does not see a message to
// NSApp, whose type is __kindof NSApplication*. The core asks for each only on a release that has
// it; below, nothing is asked of the system.
void CocoaPlatform::activateIgnoringOtherApps() { [NSApp activateIgnoringOtherApps:YES]; }

void CocoaPlatform::activate() {
  if (@available(macOS 14, *)) [NSApp activate];
}

bool CocoaPlatform::isActive() { return NSApp.isActive; }

void CocoaPlatform::yieldActivation(int64_t processId) {
  if (@available(macOS 14, *)) {
    // Nil when the copy has ended meanwhile: then there is no one to yield to.
    if (NSRunningApplication* target = runningApplication(processId))
      [NSApp yieldActivationToApplication:target];
  }
}

void CocoaPlatform::activateRunningCopy(int64_t processId) {
  [runningApplication(processId)
      activateWithOptions:NSApplicationActivateAllWindows | NSApplicationActivateIgnoringOtherApps];
}

void CocoaPlatform::unhideApplication() { [NSApp unhideWithoutActivation]; }

void CocoaPlatform::openURL(const std::string& url) {
  // NSURL's rules are not libcurl's: a link the core took that AppKit refuses opens nothing, as
  // the interface says for an address the toolkit cannot parse.
  if (NSURL* address = [NSURL URLWithString:toNSString(url)])
    [[NSWorkspace sharedWorkspace] openURL:address];
}

void CocoaPlatform::openFolder(const std::filesystem::path& folder) {
  // A new Finder window on the folder. Unlike openURL:, this never starts a bundle or opens a
  // document with its application.
  [[NSWorkspace sharedWorkspace] selectFile:nil
                   inFileViewerRootedAtPath:toNSString(folder.string())];
}

void CocoaPlatform::dispatchMain(std::function<void()> work) {
  dispatch_async(dispatch_get_main_queue(), ^{
    work();
  });
}

void CocoaPlatform::dispatchMainAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  const int64_t nanoseconds = std::max<int64_t>(delay.count(), 0) * int64_t(NSEC_PER_MSEC);
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, nanoseconds), dispatch_get_main_queue(), ^{
    work();
  });
}

void CocoaPlatform::dispatchBackground(std::function<void()> work) {
  dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), ^{
    work();
  });
}

}  // namespace virelo::shell::cocoa
