#include "events.h"

#include <algorithm>

#include "gtk_platform.h"
#include "launcher_window.h"

namespace virelo::shell::gtk {

EventRef GtkNativeEvent::from(const GdkEvent* event) {
  if (!event) return nullptr;
  double x = 0, y = 0;
  if (!gdk_event_get_root_coords(event, &x, &y)) return nullptr;
  const guint32 time = gdk_event_get_time(event);
  guint button = 0;
  gdk_event_get_button(event, &button);

  const EventType type = event->type == GDK_BUTTON_PRESS && button == GDK_BUTTON_PRIMARY
                             ? EventType::LeftMouseDown
                             : EventType::Other;
  GdkWindow* window = gdk_event_get_window(event);
  return std::make_shared<GtkNativeEvent>(type, button, x, y, time,
                                          window ? gdk_window_get_toplevel(window) : nullptr);
}

struct GtkPlatform::Monitor : EventMonitor {
  Monitor(GtkPlatform& p, std::function<void(EventRef)> h) : platform(p), handler(std::move(h)) {
    platform.monitors_.push_back(this);
  }
  ~Monitor() override { std::erase(platform.monitors_, this); }
  GtkPlatform& platform;
  std::function<void(EventRef)> handler;
};

std::unique_ptr<EventMonitor> GtkPlatform::addLocalMouseDownMonitor(
    std::function<void(EventRef)> handler) {
  return std::make_unique<Monitor>(*this, std::move(handler));
}

// Every event of the application passes here before GTK delivers it, so a press the web view
// consumes is seen too.
void GtkPlatform::handleGdkEvent(GdkEvent* event) {
  if (window_ && window_->handleResizeEdge(event)) return;
  if (event->type == GDK_BUTTON_PRESS && !monitors_.empty()) {
    if (EventRef native = GtkNativeEvent::from(event);
        native && native->type() == EventType::LeftMouseDown) {
      for (Monitor* monitor : std::vector<Monitor*>(monitors_)) monitor->handler(native);
    }
  }
  gtk_main_do_event(event);
}

bool GtkPlatform::isLeftMouseButtonDown() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  GdkModifierType state{};
  gdk_device_get_state(pointer, gdk_screen_get_root_window(gdk_screen_get_default()), nullptr,
                       &state);
  return (state & GDK_BUTTON1_MASK) != 0;
}

}  // namespace virelo::shell::gtk
