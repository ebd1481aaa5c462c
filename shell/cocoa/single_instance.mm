// One copy per user: the core's lock file and socket in the data root, the first copy's socket
// and its later copies' connections watched by dispatch sources on the main queue.

#include "cocoa_platform.h"

#include <unistd.h>

#include "single_instance.h"
#import "virelo_app_delegate.h"

namespace virelo::shell::cocoa {
namespace {

// Asked to come forward, the first copy does what a reopen (a click on its Dock icon) does.
void comeForward(VireloAppDelegate* delegate) {
  NSApplication* application = NSApp;
  BOOL visible = NO;
  // The status item's own window is always visible and never a main window.
  for (NSWindow* window in application.windows)
    visible = visible || (window.visible && window.canBecomeMainWindow);
  [delegate applicationShouldHandleReopen:application hasVisibleWindows:visible];
}

// Serves one later copy's connection until it is done with. The descriptor is closed from the
// cancel handler, once the source no longer watches it.
void serveLaterCopy(std::shared_ptr<SingleInstance> instance, int client,
                    VireloAppDelegate* delegate) {
  dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, uintptr_t(client), 0,
                                                    dispatch_get_main_queue());
  if (!source) {
    close(client);
    return;
  }
  // The handler holds its source until the cancellation releases both.
  dispatch_source_set_event_handler(source, ^{
    if (!instance->serveClient(client, [delegate] { comeForward(delegate); }))
      dispatch_source_cancel(source);
  });
  dispatch_source_set_cancel_handler(source, ^{
    close(client);
  });
  dispatch_resume(source);
}

}  // namespace

bool CocoaPlatform::forwardToRunningCopy(const std::string& identifier) {
  singleInstance_ = std::make_shared<SingleInstance>(dataRoot(), identifier);
  if (singleInstance_->forwardToRunningCopy()) {
    // The first copy has shown its window. Its own activation may be refused from macOS 14 on;
    // this copy is the one the user just started, which may hand the activation over.
    if (const auto pid = singleInstance_->firstCopyPid())
      [[NSRunningApplication runningApplicationWithProcessIdentifier:*pid]
          activateWithOptions:NSApplicationActivateAllWindows |
                              NSApplicationActivateIgnoringOtherApps];
    return true;
  }
  if (singleInstance_->serving()) watchLaterCopies();
  return false;
}

void CocoaPlatform::watchLaterCopies() {
  std::shared_ptr<SingleInstance> instance = singleInstance_;
  VireloAppDelegate* delegate = appDelegate_;
  dispatch_source_t source = dispatch_source_create(
      DISPATCH_SOURCE_TYPE_READ, uintptr_t(instance->listener()), 0, dispatch_get_main_queue());
  if (!source) {
    // Nobody would accept: later copies wait for the lock instead, then run alone.
    instance->stopServing();
    return;
  }
  // The handler holds the instance, and with it the listening descriptor, until the source is
  // cancelled.
  dispatch_source_set_event_handler(source, ^{
    if (UniqueFd client = instance->acceptClient())
      serveLaterCopy(instance, client.release(), delegate);
  });
  dispatch_resume(source);
  instanceSource_ = source;
  // Nothing of the main queue runs once termination has begun: a later copy started now waits
  // for the lock rather than for an answer that never comes.
  instanceObserver_ =
      [NSNotificationCenter.defaultCenter addObserverForName:NSApplicationWillTerminateNotification
                                                      object:nil
                                                       queue:nil
                                                  usingBlock:^(NSNotification*) {
                                                    instance->stopServing();
                                                  }];
}

}  // namespace virelo::shell::cocoa
