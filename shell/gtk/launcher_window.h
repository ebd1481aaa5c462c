#pragma once
// The launcher window: an undecorated GTK window (the page draws its own title bar) whose
// content is an overlay, so the splash can lie over the web view.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace virelo::shell::gtk {

class GtkPlatform;

class LauncherWindow : public Window {
 public:
  LauncherWindow(GtkPlatform& platform, const WindowDescription& description);
  ~LauncherWindow() override;

  std::optional<Rect> contentBounds() const override;
  void hide() override;
  void show() override;
  bool isIconified() const override { return iconified_; }
  void iconify() override;
  void restore() override;
  void zoom() override;
  bool ownsEvent(const NativeEvent& event) const override;
  void performWindowDrag(const NativeEvent& event) override;
  void close() override;
  void afterFirstFrame(std::function<void()> work) override;

  GtkWindow* widget() const { return window_; }
  GtkOverlay* content() const { return content_; }
  bool isVisible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  // Shown, in front, with the time of the user's request: the hand-over's, the current
  // event's, or else the X server's now (a request from the tray or the bus has no event).
  void present();
  // The desktop's hand-over for the next present: a start-up id (X11) or an activation token
  // (Wayland). Given to GTK once, which completes the start-up notification with it; the
  // presents of this turn of the main loop carry its time.
  void takeHandOver(std::string token) { handOver_ = std::move(token); }
  bool holdsHandOver() const { return !handOver_.empty(); }
  void setAccelGroup(GtkAccelGroup* group);
  // The window has no frame of its own, so its edges are ours: a pointer near one shows the
  // resize shape, and a press there hands the resize to the window manager. True when the
  // event was taken; the platform offers it every event before GTK delivers it.
  bool handleResizeEdge(GdkEvent* event);

 private:
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onStateChanged(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void onActiveChanged(GObject*, GParamSpec*, gpointer self);
  static gboolean onDrawn(GtkWidget*, cairo_t*, gpointer self);
  static gboolean runAfterFirstFrame(gpointer self);
  void scheduleAfterFirstFrame();
  bool toolkitReportsIconified() const;
  // Tells the core when the window's minimised state changes.
  void setIconified(bool iconified);

  GtkPlatform& platform_;
  GtkWindow* window_;
  GtkOverlay* content_;
  GtkAccelGroup* accelGroup_ = nullptr;
  Size defaultSize_;
  bool iconified_ = false;
  bool maximized_ = false;
  bool drawn_ = false;
  std::vector<std::function<void()>> afterFirstFrame_;
  guint afterFirstFrameSource_ = 0;
  guint firstFrameDeadline_ = 0;
  // Which edge of the window a point in it lies on, if any; the pointer's shape over it.
  std::optional<GdkWindowEdge> edgeAt(GdkEvent* event) const;
  void showEdgeCursor(GdkWindow* under, std::optional<GdkWindowEdge> edge);

  bool decorated_;
  GdkCursor* edgeCursors_[8] = {};
  GdkWindow* cursorWindow_ = nullptr;  // where the resize shape is shown, with what it replaced
  GdkCursor* replacedCursor_ = nullptr;
  std::string handOver_;
  guint32 handOverTime_ = 0;
  guint handOverTimeEnd_ = 0;
};

// The user's time a start-up id carries ("…_TIME<n>"); 0 when it has none.
guint32 startupIdTime(const std::string& startupId);

// A CSS rule for one widget, e.g. background colours and label fonts.
void applyCss(GtkWidget* widget, const std::string& css);
std::string cssColor(const Color& color);
// A number as CSS writes it, with a decimal point whatever the locale.
std::string cssNumber(double value, int decimals);

}  // namespace virelo::shell::gtk
