// One copy per user: the core's lock file and socket in the data root, the first copy's socket
// and its later copies' connections watched by dispatch sources on the main queue, each
// connection until its deadline.

#include "cocoa_platform.h"

#include <unistd.h>

#include "single_instance.h"

namespace virelo::shell::cocoa {
namespace {

// Serves one later copy's connection until it is done with or its deadline passes. The
// connection is closed from the cancel handler, once the source no longer watches it.
void serveLaterCopy(std::shared_ptr<SingleInstance> instance,
                    std::unique_ptr<SingleInstance::LaterCopy> later, AppDelegateLink core) {
  SingleInstance::LaterCopy* client = later.get();
  dispatch_source_t source = dispatch_source_create(
      DISPATCH_SOURCE_TYPE_READ, uintptr_t(client->fd()), 0, dispatch_get_main_queue());
  if (!source) return;
  // The handler holds its source until the cancellation releases both; the connection lives
  // until the cancel handler, after which no handler runs.
  dispatch_source_set_event_handler(source, ^{
    // The desktop's hand-over token is an X11 and Wayland matter; macOS hands over by
    // yielding in the later copy.
    if (!instance->serveClient(*client,
                               [core](const std::string&) { core.laterCopyAskedToComeForward(); }))
      dispatch_source_cancel(source);
  });
  __block std::shared_ptr<SingleInstance::LaterCopy> owner(std::move(later));
  dispatch_source_set_cancel_handler(source, ^{
    owner.reset();
  });
  const auto left = client->deadline() - std::chrono::steady_clock::now();
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW,
                               std::chrono::duration_cast<std::chrono::nanoseconds>(left).count()),
                 dispatch_get_main_queue(), ^{
                   dispatch_source_cancel(source);  // nothing when it already ended
                 });
  dispatch_resume(source);
}

}  // namespace

std::optional<int64_t> CocoaPlatform::forwardToRunningCopy(
    const std::string& identifier, const std::function<void(int64_t)>& beforeAsking) {
  singleInstance_ = std::make_shared<SingleInstance>(dataRoot(), identifier);
  if (singleInstance_->forwardToRunningCopy(beforeAsking)) return singleInstance_->firstCopyPid();
  if (singleInstance_->serving()) watchLaterCopies();
  return std::nullopt;
}

void CocoaPlatform::watchLaterCopies() {
  std::shared_ptr<SingleInstance> instance = singleInstance_;
  const AppDelegateLink core = core_;
  dispatch_source_t source = dispatch_source_create(
      DISPATCH_SOURCE_TYPE_READ, uintptr_t(instance->listener()), 0, dispatch_get_main_queue());
  if (!source) {
    // Nothing would accept a later copy's connection, and it would wait for an answer that never
    // comes: it waits for the lock instead, as for a copy that is ending.
    instance->stopServing();
    return;
  }
  // The handler holds the instance, and with it the listening descriptor, until the source is
  // cancelled (when the event loop ends). Out of descriptors, the listener rests rather than
  // firing on every turn.
  dispatch_source_set_event_handler(source, ^{
    auto accepted = instance->acceptClient();
    if (accepted.client) serveLaterCopy(instance, std::move(accepted.client), core);
    if (accepted.backOff) {
      dispatch_suspend(source);
      dispatch_after(
          dispatch_time(
              DISPATCH_TIME_NOW,
              std::chrono::duration_cast<std::chrono::nanoseconds>(kAcceptBackOff).count()),
          dispatch_get_main_queue(), ^{
            dispatch_resume(source);
          });
    }
  });
  dispatch_resume(source);
  instanceSource_ = source;
}

void CocoaPlatform::stopServingLaterCopies() {
  if (singleInstance_) singleInstance_->stopServing();
}

}  // namespace virelo::shell::cocoa
