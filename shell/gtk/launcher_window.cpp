#include "launcher_window.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <system_error>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "app_delegate.h"
#include "events.h"
#include "gtk_platform.h"

namespace virelo::shell::gtk {

void applyCss(GtkWidget* widget, const std::string& css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// GTK has set the C library's locale from the user's by now, and printf's "%f" writes a decimal
// comma in many languages, which CSS reads as a separator.
std::string cssNumber(double value, int decimals) {
  char text[64];
  const auto end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return end.ec == std::errc() ? std::string(text, end.ptr) : std::string("0");
}

std::string cssColor(const Color& c) {
  auto channel = [](double v) { return std::to_string(int(v * 255 + 0.5)); };
  return "rgba(" + channel(c.red) + "," + channel(c.green) + "," + channel(c.blue) + "," +
         cssNumber(c.alpha, 3) + ")";
}

LauncherWindow::LauncherWindow(GtkPlatform& platform, const WindowDescription& d)
    : platform_(platform),
      window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      content_(GTK_OVERLAY(gtk_overlay_new())),
      defaultSize_(d.contentRect.size),
      decorated_(d.decorated) {
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, d.title.c_str());
  gtk_window_set_decorated(window_, d.decorated);
  gtk_window_set_resizable(window_, d.resizable);
  gtk_window_set_default_size(window_, int(d.contentRect.size.width),
                              int(d.contentRect.size.height));
  gtk_window_move(window_, int(d.contentRect.origin.x), int(d.contentRect.origin.y));
  GdkGeometry hints{};
  hints.min_width = int(d.minSize.width);
  hints.min_height = int(d.minSize.height);
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  applyCss(GTK_WIDGET(window_),
           "window { background-color: " + cssColor(d.backgroundColor) + "; }");

  // The plain content view: an empty base under the overlays, resizing with the window.
  gtk_container_add(GTK_CONTAINER(content_), gtk_event_box_new());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(content_));
  gtk_widget_show_all(GTK_WIDGET(content_));

  // Motions over children that ask for none (the splash) come to the window, for its edges.
  gtk_widget_add_events(GTK_WIDGET(window_),
                        GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect_after(window_, "draw", G_CALLBACK(onDrawn), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(onStateChanged), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActiveChanged), this);
}

LauncherWindow::~LauncherWindow() {
  showEdgeCursor(nullptr, std::nullopt);
  for (GdkCursor* cursor : edgeCursors_)
    if (cursor) g_object_unref(cursor);
  if (handOverTimeEnd_) g_source_remove(handOverTimeEnd_);
  if (afterFirstFrameSource_) g_source_remove(afterFirstFrameSource_);
  if (firstFrameDeadline_) g_source_remove(firstFrameDeadline_);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

std::optional<Rect> LauncherWindow::contentBounds() const {
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(content_));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(content_));
  if (width > 1 && height > 1) return Rect{{0, 0}, {double(width), double(height)}};
  return Rect{{0, 0}, defaultSize_};  // not laid out yet: what it will get
}

void LauncherWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void LauncherWindow::show() { present(); }

guint32 startupIdTime(const std::string& startupId) {
  const auto at = startupId.rfind("_TIME");
  if (at == std::string::npos) return 0;
  const char* digits = startupId.c_str() + at + 5;
  guint32 time = 0;
  const auto [end, ec] = std::from_chars(digits, startupId.c_str() + startupId.size(), time);
  return ec == std::errc() && end == startupId.c_str() + startupId.size() ? time : 0;
}

void LauncherWindow::present() {
  if (!handOver_.empty()) {
    gtk_window_set_startup_id(window_, handOver_.c_str());
    handOverTime_ = startupIdTime(handOver_);
    handOver_.clear();
    if (!handOverTimeEnd_)
      handOverTimeEnd_ = g_idle_add(
          [](gpointer data) -> gboolean {
            auto* self = static_cast<LauncherWindow*>(data);
            self->handOverTime_ = 0;
            self->handOverTimeEnd_ = 0;
            return G_SOURCE_REMOVE;
          },
          this);
  }
  guint32 time = handOverTime_ ? handOverTime_ : gtk_get_current_event_time();
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) {
    // Time 0 is the display's last user time to GTK, long past when the request came from the
    // tray or another process: focus-stealing prevention may keep the window behind.
    if (time == GDK_CURRENT_TIME) time = gdk_x11_get_server_time(gdkWindow);
    // GTK gives a present's time to the window manager only with a focus request (a window
    // on screen) or when it creates the X window: a hidden window shown again would be
    // mapped with no user time, or an old one.
    if (time != GDK_CURRENT_TIME) gdk_x11_window_set_user_time(gdkWindow, time);
  }
#endif
  // No show first: a window mapped before it is presented takes no user time with it.
  gtk_window_present_with_time(window_, time);
  if (!toolkitReportsIconified()) setIconified(false);
}

void LauncherWindow::afterFirstFrame(std::function<void()> work) {
  afterFirstFrame_.push_back(std::move(work));
  if (drawn_) {
    scheduleAfterFirstFrame();
  } else if (!firstFrameDeadline_) {
    // A window the window manager keeps unmapped (started iconic) draws nothing for a while.
    firstFrameDeadline_ = g_timeout_add(
        1000,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<LauncherWindow*>(data);
          self->firstFrameDeadline_ = 0;
          self->scheduleAfterFirstFrame();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

gboolean LauncherWindow::onDrawn(GtkWidget*, cairo_t*, gpointer data) {
  auto* self = static_cast<LauncherWindow*>(data);
  if (!self->drawn_) {
    self->drawn_ = true;
    if (!self->afterFirstFrame_.empty()) self->scheduleAfterFirstFrame();
  }
  return FALSE;
}

// An idle below the redraw priority: the frame being drawn is finished and sent first.
void LauncherWindow::scheduleAfterFirstFrame() {
  if (!afterFirstFrameSource_)
    afterFirstFrameSource_ =
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, runAfterFirstFrame, this, nullptr);
}

gboolean LauncherWindow::runAfterFirstFrame(gpointer data) {
  auto* self = static_cast<LauncherWindow*>(data);
  self->afterFirstFrameSource_ = 0;
  if (self->firstFrameDeadline_) g_source_remove(self->firstFrameDeadline_);
  self->firstFrameDeadline_ = 0;
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(self->window_)));
  auto work = std::move(self->afterFirstFrame_);
  self->afterFirstFrame_.clear();
  for (auto& w : work) w();
  return G_SOURCE_REMOVE;
}

// GTK 3 on Wayland never reports a minimised window: xdg-shell has no minimised state for the
// compositor to send, and GTK 3's window states have no "suspended". So a minimise of ours counts
// there as done, and the window's next activation or showing as its end. A minimise by the
// compositor itself (its own button or shortcut) stays unseen.
bool LauncherWindow::toolkitReportsIconified() const {
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)))) return false;
#endif
  return true;
}

void LauncherWindow::setIconified(bool iconified) {
  if (iconified == iconified_) return;
  iconified_ = iconified;
  if (AppDelegate* delegate = platform_.delegate()) {
    if (iconified_) delegate->windowDidMiniaturize();
    else delegate->windowDidDeminiaturize();
  }
}

void LauncherWindow::iconify() {
  gtk_window_iconify(window_);
  if (!toolkitReportsIconified()) setIconified(true);
}

void LauncherWindow::restore() {
  gtk_window_deiconify(window_);
  if (!toolkitReportsIconified()) setIconified(false);
}

void LauncherWindow::zoom() {
  if (maximized_) gtk_window_unmaximize(window_);
  else gtk_window_maximize(window_);
}

bool LauncherWindow::ownsEvent(const NativeEvent& event) const {
  const auto* gdk = dynamic_cast<const GtkNativeEvent*>(&event);
  return gdk && gdk->toplevel && gdk->toplevel == gtk_widget_get_window(GTK_WIDGET(window_));
}

void LauncherWindow::performWindowDrag(const NativeEvent& event) {
  const auto* gdk = dynamic_cast<const GtkNativeEvent*>(&event);
  if (!gdk || !gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  gtk_window_begin_move_drag(window_, int(gdk->button ? gdk->button : GDK_BUTTON_PRIMARY),
                             int(gdk->xRoot), int(gdk->yRoot), gdk->time);
}

void LauncherWindow::close() { gtk_widget_hide(GTK_WIDGET(window_)); }

namespace {

// As deep into the window as a frame's border would reach outside it; a corner takes more along
// each side, as window managers' corners do.
constexpr double kEdgeBand = 6;
constexpr double kCornerLength = 16;

}  // namespace

std::optional<GdkWindowEdge> LauncherWindow::edgeAt(GdkEvent* event) const {
  GdkWindow* toplevel = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkWindow* at = gdk_event_get_window(event);
  double x = 0, y = 0;
  if (!toplevel || !at || !gdk_event_get_coords(event, &x, &y)) return std::nullopt;
  // Into the toplevel's coordinates, through the web view's and the overlay's own windows.
  while (at != toplevel) {
    GdkWindow* parent = gdk_window_get_effective_parent(at);
    if (!parent) return std::nullopt;
    gdk_window_coords_to_parent(at, x, y, &x, &y);
    at = parent;
  }
  const double width = gdk_window_get_width(toplevel), height = gdk_window_get_height(toplevel);
  const bool left = x < kEdgeBand, right = x >= width - kEdgeBand;
  const bool top = y < kEdgeBand, bottom = y >= height - kEdgeBand;
  const bool nearLeft = x < kCornerLength, nearRight = x >= width - kCornerLength;
  const bool nearTop = y < kCornerLength, nearBottom = y >= height - kCornerLength;
  if ((top && nearLeft) || (left && nearTop)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && nearRight) || (right && nearTop)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && nearLeft) || (left && nearBottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && nearRight) || (right && nearBottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

// The shape goes on the window under the pointer (the web view's own, which the engine gives
// its page's cursor), and what it replaced goes back when the pointer leaves the edge. The
// engine sees no motion at the edge, but a shape it chose just before may still arrive: that
// one is then the one to give back.
void LauncherWindow::showEdgeCursor(GdkWindow* under, std::optional<GdkWindowEdge> edge) {
  if (cursorWindow_ && (cursorWindow_ != under || !edge)) {
    gdk_window_set_cursor(cursorWindow_, replacedCursor_);
    if (replacedCursor_) g_object_unref(replacedCursor_);
    g_object_unref(cursorWindow_);
    cursorWindow_ = nullptr;
    replacedCursor_ = nullptr;
  }
  if (!under || !edge) return;
  static constexpr const char* kNames[8] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                            "e-resize",  "sw-resize", "s-resize",  "se-resize"};
  GdkCursor*& cursor = edgeCursors_[*edge];
  if (!cursor) cursor = gdk_cursor_new_from_name(gdk_window_get_display(under), kNames[*edge]);
  GdkCursor* current = gdk_window_get_cursor(under);
  if (current == cursor) return;
  if (!cursorWindow_) cursorWindow_ = GDK_WINDOW(g_object_ref(under));
  const bool ours = current && std::find(std::begin(edgeCursors_), std::end(edgeCursors_),
                                         current) != std::end(edgeCursors_);
  if (!ours) {
    if (replacedCursor_) g_object_unref(replacedCursor_);
    replacedCursor_ = current ? GDK_CURSOR(g_object_ref(current)) : nullptr;
  }
  gdk_window_set_cursor(under, cursor);
}

bool LauncherWindow::handleResizeEdge(GdkEvent* event) {
  if (decorated_ || !gtk_window_get_resizable(window_)) return false;
  if (event->type == GDK_LEAVE_NOTIFY) {
    if (cursorWindow_ && event->crossing.window == cursorWindow_)
      showEdgeCursor(nullptr, std::nullopt);
    return false;
  }
  if (event->type != GDK_MOTION_NOTIFY && event->type != GDK_BUTTON_PRESS) return false;
  GdkWindow* at = gdk_event_get_window(event);
  if (!at || gdk_window_get_toplevel(at) != gtk_widget_get_window(GTK_WIDGET(window_)))
    return false;
  // A maximised or full-screen window has no edges to drag; a drag the page started (a button
  // held) keeps its motions.
  const GdkWindowState state = gdk_window_get_state(gdk_window_get_toplevel(at));
  GdkModifierType buttons{};
  gdk_event_get_state(event, &buttons);
  const bool framed = !(state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN));
  const auto edge = framed ? edgeAt(event) : std::nullopt;
  if (event->type == GDK_MOTION_NOTIFY) {
    if (buttons & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) return false;
    showEdgeCursor(at, edge);
    return edge.has_value();
  }
  guint button = 0;
  gdk_event_get_button(event, &button);
  if (!edge || button != GDK_BUTTON_PRIMARY) return false;
  double xRoot = 0, yRoot = 0;
  gdk_event_get_root_coords(event, &xRoot, &yRoot);
  gtk_window_begin_resize_drag(window_, *edge, int(button), int(xRoot), int(yRoot),
                               gdk_event_get_time(event));
  return true;
}

void LauncherWindow::setAccelGroup(GtkAccelGroup* group) {
  if (accelGroup_) {
    gtk_window_remove_accel_group(window_, accelGroup_);
    g_object_unref(accelGroup_);
  }
  accelGroup_ = GTK_ACCEL_GROUP(g_object_ref(group));
  gtk_window_add_accel_group(window_, accelGroup_);
}

// The window is never destroyed by a close request: it is hidden, or, while quitting, left to
// the end of the application.
gboolean LauncherWindow::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<LauncherWindow*>(data);
  AppDelegate* delegate = self->platform_.delegate();
  if (!delegate || delegate->windowShouldClose()) gtk_widget_hide(GTK_WIDGET(self->window_));
  return TRUE;
}

gboolean LauncherWindow::onStateChanged(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<LauncherWindow*>(data);
  self->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
    self->setIconified((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  return FALSE;
}

void LauncherWindow::onActiveChanged(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<LauncherWindow*>(data);
  if (!gtk_window_is_active(self->window_)) return;
  if (!self->toolkitReportsIconified()) self->setIconified(false);
  if (AppDelegate* delegate = self->platform_.delegate()) delegate->windowDidBecomeKey();
}

}  // namespace virelo::shell::gtk
