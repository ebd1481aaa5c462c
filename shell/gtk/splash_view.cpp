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

// The logo at most `box` in size, keeping its proportions; never scaled up. Drawn from the
// file's pixels at the window's scale factor, not as a 1x picture that the scale then blows up,
// and drawn again when the window moves to a screen of another scale.
class SplashLogo {
 public:
  static GtkWidget* create(GtkPlatform& platform, const std::filesystem::path& file, Size box) {
    GdkPixbuf* source = platform.loadImage(file);
    if (!source) return nullptr;
    auto* logo = new SplashLogo(source, box);
    g_object_set_data_full(G_OBJECT(logo->image_), "virelo-logo", logo,
                           [](gpointer data) { delete static_cast<SplashLogo*>(data); });
    g_signal_connect(logo->image_, "notify::scale-factor", G_CALLBACK(onScaleFactor), logo);
    logo->draw();
    return logo->image_;
  }

  ~SplashLogo() { g_object_unref(source_); }
  SplashLogo(const SplashLogo&) = delete;
  SplashLogo& operator=(const SplashLogo&) = delete;

 private:
  SplashLogo(GdkPixbuf* source, Size box) : source_(source), image_(gtk_image_new()) {
    const int width = gdk_pixbuf_get_width(source), height = gdk_pixbuf_get_height(source);
    const double scale = std::min({1.0, box.width / width, box.height / height});
    width_ = std::max(1, int(width * scale));
    height_ = std::max(1, int(height * scale));
    gtk_widget_set_size_request(image_, int(box.width), int(box.height));
  }

  static void onScaleFactor(GObject*, GParamSpec*, gpointer self) {
    static_cast<SplashLogo*>(self)->draw();
  }

  void draw() {
    const int factor = std::max(1, gtk_widget_get_scale_factor(image_));
    if (factor == drawnAt_) return;
    drawnAt_ = factor;
    const int width = width_ * factor, height = height_ * factor;
    GdkPixbuf* pixels =
        width == gdk_pixbuf_get_width(source_) && height == gdk_pixbuf_get_height(source_)
            ? GDK_PIXBUF(g_object_ref(source_))
            : gdk_pixbuf_scale_simple(source_, width, height, GDK_INTERP_BILINEAR);
    if (!pixels) return;
    cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(pixels, factor, nullptr);
    gtk_image_set_from_surface(GTK_IMAGE(image_), surface);
    cairo_surface_destroy(surface);
    g_object_unref(pixels);
  }

  GdkPixbuf* source_;
  GtkWidget* image_;            // owns this object
  int width_ = 1, height_ = 1;  // the logo's size in the window's units
  int drawnAt_ = 0;
};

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
      if (GtkWidget* logo = SplashLogo::create(platform, *d.logo, d.logoSize)) {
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
