// Virelo on Linux: the launcher window on GTK3 + WebKitGTK.

#include <gtk/gtk.h>

#include <cstdio>

#include "app_delegate.h"
#include "gtk_platform.h"
#include "splash_prefetch.h"

int main(int argc, char** argv) {
  // The window class the desktop file names, so the desktop groups the window under it.
  g_set_prgname(virelo::shell::gtk::kApplicationId);
  g_set_application_name("Virelo");
  virelo::shell::gtk::GtkPlatform platform;
  platform.takeDesktopHandOver();
  virelo::shell::gtk::SplashPrefetch prefetch(platform.resourcePath("virelo-logo", "png"));
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Virelo: cannot open the display\n");
    return 1;
  }
  if (auto [file, logo] = prefetch.takeLogo(); logo) platform.keepImage(file, logo);
  return virelo::shell::runApplication(platform);
}
