// Where things are on Linux: the installed shell's folder stands in for the bundle, resources sit
// in share/virelo beside it (or resources/ in a build tree), data under $XDG_DATA_HOME/Virelo.

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include <utility>

#include "gtk_platform.h"
#include "launcher_window.h"

namespace virelo::shell::gtk {
namespace {

std::filesystem::path executableFolder() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path(ec) : self.parent_path();
}

}  // namespace

std::filesystem::path GtkPlatform::bundlePath() { return executableFolder(); }

std::optional<std::filesystem::path> GtkPlatform::resourcePath(const std::string& name,
                                                               const std::string& extension) {
  const auto folder = executableFolder();
  const std::string file = name + "." + extension;
  for (const auto& candidate :
       {folder / ".." / "share" / "virelo" / file, folder / "resources" / file}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec))
      return std::filesystem::weakly_canonical(candidate, ec);
  }
  return std::nullopt;
}

void GtkPlatform::keepImage(const std::filesystem::path& file, GdkPixbuf* image) {
  if (keptImage_) g_object_unref(keptImage_);
  keptImageFile_ = file;
  keptImage_ = image;
}

void GtkPlatform::applyDefaultIcon() {
  if (defaultIconApplied_) return;
  defaultIconApplied_ = true;
  const auto file = resourcePath("virelo-logo", "png");
  if (GdkPixbuf* logo = file ? loadImage(*file) : nullptr) {
    gtk_window_set_default_icon(logo);
    // A window realized without a default icon got the theme's generic one and keeps it.
    if (window_) gtk_window_set_icon(window_->widget(), logo);
    g_object_unref(logo);
  }
}

GdkPixbuf* GtkPlatform::loadImage(const std::filesystem::path& file) {
  if (keptImage_ && file == keptImageFile_) return GDK_PIXBUF(g_object_ref(keptImage_));
  return gdk_pixbuf_new_from_file(file.c_str(), nullptr);
}

std::filesystem::path GtkPlatform::dataRoot() {
  return std::filesystem::path(g_get_user_data_dir()) / "Virelo";
}

std::filesystem::path GtkPlatform::cacheRoot() {
  return std::filesystem::path(g_get_user_cache_dir()) / "Virelo";
}

std::vector<std::filesystem::path> GtkPlatform::hostBinaryFolders() {
  const auto folder = executableFolder();
  return {folder, folder / ".." / "libexec" / "virelo"};
}

std::string GtkPlatform::hostNotFoundText() {
  return "VireloHost was not found beside virelo, in ../libexec/virelo or at VIRELO_HOST_BINARY.";
}

bool GtkPlatform::secureRandomBytes(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

std::optional<Rect> GtkPlatform::mainScreenVisibleFrame() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return Rect{{double(area.x), double(area.y)}, {double(area.width), double(area.height)}};
}

std::unique_ptr<Window> GtkPlatform::createWindow(const WindowDescription& description) {
  auto window = std::make_unique<LauncherWindow>(*this, description);
  window_ = window.get();
  // This copy shows the window the user started it for.
  if (!handOver_.empty()) window->takeHandOver(std::exchange(handOver_, {}));
  applyMainMenu();
  // The icon is the window manager's and never part of the splash's first frame. Given before
  // that frame, the full-size image goes to the X server and the window manager while the
  // splash waits (about 20 ms here); given after it, it also reaches this window.
  window->afterFirstFrame([this] { applyDefaultIcon(); });
  return window;
}

}  // namespace virelo::shell::gtk
