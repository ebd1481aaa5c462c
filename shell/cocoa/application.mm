// The application object, its event loop and the signals that end it, the default handlers for
// addresses and folders, and the main and background queues.

#include "cocoa_platform.h"

#include <signal.h>

#include <algorithm>

#include "app_delegate.h"
#include "conversions.h"
#import "virelo_app_delegate.h"

namespace virelo::shell::cocoa {

int CocoaPlatform::runEventLoop(AppDelegate& delegate) {
  @autoreleasepool {
    NSApplication* application = [NSApplication sharedApplication];
    [application setActivationPolicy:NSApplicationActivationPolicyRegular];
    appDelegate_ = [[VireloAppDelegate alloc] initWithCore:delegate.weak_from_this()];
    application.delegate = appDelegate_;
    quitOnSignals();
    // Returns only if the loop is stopped; terminate: ends the process from inside it.
    [application run];
    for (dispatch_source_t source : quitSignals_) dispatch_source_cancel(source);
    if (instanceSource_) dispatch_source_cancel(instanceSource_);
    application.delegate = nil;
  }
  return 0;
}

// SIGTERM (a log-out script, kill), SIGINT (Ctrl-C in a terminal) and SIGHUP (the terminal
// closed) would end the process on the spot and leave the host running. Taken on the main queue
// instead, each quits the way the system's own quit does: at once, with the clean-up.
void CocoaPlatform::quitOnSignals() {
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal source only watches; the signal's own action (the end of the process) has to be
    // switched off. Children get the default back when started (host_process.cpp).
    signal(number, SIG_IGN);
    dispatch_source_t source = dispatch_source_create(
        DISPATCH_SOURCE_TYPE_SIGNAL, uintptr_t(number), 0, dispatch_get_main_queue());
    if (!source) {
      signal(number, SIG_DFL);
      continue;
    }
    dispatch_source_set_event_handler(source, ^{
      terminate();
    });
    dispatch_resume(source);
    quitSignals_.push_back(source);
  }
}

void CocoaPlatform::terminate() {
  // No applicationShouldTerminate: delegate, so this posts applicationWillTerminate: and exits.
  [NSApp terminate:nil];
}

void CocoaPlatform::activateIgnoringOtherApps() { [NSApp activateIgnoringOtherApps:YES]; }

void CocoaPlatform::openURL(const std::string& url) {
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
