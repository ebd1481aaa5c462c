#pragma once
// What the splash's first frame needs and GTK's own start does not load: the font configuration
// and the logo. Each takes milliseconds on the main thread; read on another core while GTK
// starts, they are ready when the splash is built. The reading touches no GLib type: a type
// registered on this thread while GTK's start registers its own can deadlock the two.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace virelo::shell::gtk {

class SplashPrefetch {
 public:
  explicit SplashPrefetch(std::optional<std::filesystem::path> logo);
  ~SplashPrefetch();
  SplashPrefetch(const SplashPrefetch&) = delete;
  SplashPrefetch& operator=(const SplashPrefetch&) = delete;

  // Waits for the reading to end. The logo's file and image, or a null image if there was no
  // logo or it could not be read; the caller owns the reference. Main thread.
  std::pair<std::filesystem::path, GdkPixbuf*> takeLogo();

 private:
  std::optional<std::filesystem::path> file_;
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> rgba_;
  // The logo is waited for before the window is built; the configuration is there for whoever
  // needs it first (fontconfig takes care of its own callers).
  std::thread logoReader_, fontConfig_;
};

}  // namespace virelo::shell::gtk
