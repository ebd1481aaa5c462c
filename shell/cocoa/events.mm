// Input events: the button state, and the local left-mouse-down monitor that remembers the last
// press for a later window drag.

#include "cocoa_platform.h"

namespace virelo::shell::cocoa {
namespace {

class CocoaEventMonitor final : public EventMonitor {
 public:
  explicit CocoaEventMonitor(id monitor) : monitor_(monitor) {}
  ~CocoaEventMonitor() override {
    if (monitor_) [NSEvent removeMonitor:monitor_];
  }
  CocoaEventMonitor(const CocoaEventMonitor&) = delete;
  CocoaEventMonitor& operator=(const CocoaEventMonitor&) = delete;

 private:
  id monitor_;
};

}  // namespace

EventType CocoaEvent::type() const {
  switch (event_.type) {
    case NSEventTypeLeftMouseDown: return EventType::LeftMouseDown;
    default: return EventType::Other;
  }
}

// The button state now, not the state of the event being handled: a page's message about a
// press arrives from the web process after it.
bool CocoaPlatform::isLeftMouseButtonDown() { return (NSEvent.pressedMouseButtons & 1) != 0; }

std::unique_ptr<EventMonitor> CocoaPlatform::addLocalMouseDownMonitor(
    std::function<void(EventRef)> handler) {
  id monitor = [NSEvent addLocalMonitorForEventsMatchingMask:NSEventMaskLeftMouseDown
                                                     handler:^NSEvent*(NSEvent* event) {
                                                       handler(std::make_shared<CocoaEvent>(event));
                                                       return event;  // never swallowed
                                                     }];
  return std::make_unique<CocoaEventMonitor>(monitor);
}

}  // namespace virelo::shell::cocoa
