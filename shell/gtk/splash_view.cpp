// The splash: logo, spinner and label centred on the window's background colour, over the web
// view until the page has loaded.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "gtk_platform.h"
#include "launcher_window.h"

namespace virelo::shell::gtk {
namespace {

class GtkSplashLabel : public SplashLabel {
 public:
  explicit GtkSplashLabel(GtkLabel* label) : label_(label) {}
  std::string text() const override { return gtk_label_get_text(label_); }

 private:
  GtkLabel* label_;
};

// The logo at most `box` in size, keeping its proportions; never scaled up.
GtkWidget* logoImage(GtkPlatform& platform, const std::filesystem::path& file, Size box) {
  GdkPixbuf* pixbuf = platform.loadImage(file);
  if (!pixbuf) return nullptr;
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const double scale = std::min({1.0, box.width / width, box.height / height});
  if (scale < 1.0) {
    GdkPixbuf* scaled =
        gdk_pixbuf_scale_simple(pixbuf, std::max(1, int(width * scale)),
                                std::max(1, int(height * scale)), GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    pixbuf = scaled;
  }
  GtkWidget* image = gtk_image_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  gtk_widget_set_size_request(image, int(box.width), int(box.height));
  return image;
}

class GtkSplashView : public SplashView {
 public:
  GtkSplashView(GtkPlatform& platform, GtkOverlay* content, const SplashDescription& d) {
    root_ = gtk_event_box_new();
    g_object_ref_sink(root_);
    gtk_widget_set_name(root_, "virelo-splash");
    applyCss(root_, "#virelo-splash { background-color: " + cssColor(d.backgroundColor) + "; }");
    gtk_widget_set_halign(root_, GTK_ALIGN_FILL);
    gtk_widget_set_valign(root_, GTK_ALIGN_FILL);

    GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, int(d.spacing));
    gtk_widget_set_halign(stack, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(stack, GTK_ALIGN_CENTER);
    if (d.logo) {
      if (GtkWidget* logo = logoImage(platform, *d.logo, d.logoSize)) {
        gtk_widget_set_halign(logo, GTK_ALIGN_CENTER);
        gtk_box_pack_start(GTK_BOX(stack), logo, FALSE, FALSE, 0);
      }
    }
    GtkWidget* spinner = gtk_spinner_new();
    gtk_widget_set_size_request(spinner, 32, 32);  // the regular size of a spinning indicator
    gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
    gtk_widget_set_name(spinner, "virelo-splash-spinner");
    applyCss(spinner, "#virelo-splash-spinner { color: " + cssColor(d.labelColor) + "; }");
    gtk_spinner_start(GTK_SPINNER(spinner));
    gtk_box_pack_start(GTK_BOX(stack), spinner, FALSE, FALSE, 0);

    GtkWidget* label = gtk_label_new(d.labelText.c_str());
    gtk_widget_set_name(label, "virelo-splash-label");
    applyCss(label, "#virelo-splash-label { color: " + cssColor(d.labelColor) + "; font-size: " +
                        cssNumber(d.labelFontSize, 0) + "px; font-weight: 500; }");
    gtk_box_pack_start(GTK_BOX(stack), label, FALSE, FALSE, 0);
    label_ = std::make_unique<GtkSplashLabel>(GTK_LABEL(label));

    gtk_container_add(GTK_CONTAINER(root_), stack);
    gtk_overlay_add_overlay(content, root_);
    gtk_widget_show_all(root_);
  }

  ~GtkSplashView() override {
    if (fadeSource_) g_source_remove(fadeSource_);
    g_object_unref(root_);
  }

  SplashLabel& label() override { return *label_; }
  GtkWidget* widget() const { return root_; }

  void fadeOut(double seconds, std::function<void()> completion) override {
    if (fadeSource_) g_source_remove(fadeSource_);
    fadeStart_ = g_get_monotonic_time();
    fadeSeconds_ = seconds;
    fadeStartOpacity_ = gtk_widget_get_opacity(root_);
    completion_ = std::move(completion);
    // A plain timer, not the frame clock: the fade must also end while the window is hidden.
    fadeSource_ = g_timeout_add(16, onFadeStep, this);
  }

  void setHidden(bool hidden) override { gtk_widget_set_visible(root_, !hidden); }

  void show() override {
    if (fadeSource_) g_source_remove(fadeSource_);
    fadeSource_ = 0;
    completion_ = nullptr;
    gtk_widget_set_opacity(root_, 1.0);
    gtk_widget_set_visible(root_, TRUE);
  }

 private:
  static gboolean onFadeStep(gpointer data) {
    auto* self = static_cast<GtkSplashView*>(data);
    const double elapsed = double(g_get_monotonic_time() - self->fadeStart_) / G_USEC_PER_SEC;
    const double progress =
        self->fadeSeconds_ > 0 ? std::min(1.0, elapsed / self->fadeSeconds_) : 1.0;
    gtk_widget_set_opacity(self->root_, self->fadeStartOpacity_ * (1.0 - progress));
    if (progress < 1.0) return G_SOURCE_CONTINUE;
    self->fadeSource_ = 0;
    if (auto completion = std::move(self->completion_)) completion();
    return G_SOURCE_REMOVE;
  }

  GtkWidget* root_;
  std::unique_ptr<GtkSplashLabel> label_;
  guint fadeSource_ = 0;
  gint64 fadeStart_ = 0;
  double fadeSeconds_ = 0;
  double fadeStartOpacity_ = 1;
  std::function<void()> completion_;
};

}  // namespace

std::unique_ptr<SplashView> GtkPlatform::buildSplashView(Window& window,
                                                         const SplashDescription& description) {
  auto* launcher = dynamic_cast<LauncherWindow*>(&window);
  if (!launcher) return nullptr;
  return std::make_unique<GtkSplashView>(*this, launcher->content(), description);
}

GtkWidget* splashWidget(SplashView* splash) {
  auto* gtk = dynamic_cast<GtkSplashView*>(splash);
  return gtk ? gtk->widget() : nullptr;
}

}  // namespace virelo::shell::gtk
