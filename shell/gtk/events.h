#pragma once
// GDK input events as the core sees them, and the application-wide mouse-down monitor.

#include <gtk/gtk.h>

#include <functional>

#include "platform.h"

namespace virelo::shell::gtk {

// What a window move needs from a pointer event: the button, where it happened on the screen,
// the X server time stamp (the window manager refuses a move with a stale one), and the
// toplevel it happened in.
class GtkNativeEvent : public NativeEvent {
 public:
  GtkNativeEvent(EventType type, guint button, double xRoot, double yRoot, guint32 time,
                 GdkWindow* toplevel)
      : type_(type),
        button(button),
        xRoot(xRoot),
        yRoot(yRoot),
        time(time),
        toplevel(toplevel ? GDK_WINDOW(g_object_ref(toplevel)) : nullptr) {}
  ~GtkNativeEvent() override {
    if (toplevel) g_object_unref(toplevel);
  }
  GtkNativeEvent(const GtkNativeEvent&) = delete;
  GtkNativeEvent& operator=(const GtkNativeEvent&) = delete;
  EventType type() const override { return type_; }

  // nullptr for events that carry no pointer position.
  static EventRef from(const GdkEvent* event);

 private:
  EventType type_;

 public:
  guint button;
  double xRoot;
  double yRoot;
  guint32 time;
  GdkWindow* toplevel;  // a reference of its own: the event may outlive the window
};

}  // namespace virelo::shell::gtk
