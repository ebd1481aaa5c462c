// Virelo on Linux: the launcher window on GTK3 + WebKitGTK.

#include <gtk/gtk.h>

#include <cstdio>

#include "app_delegate.h"
#include "gtk_platform.h"

int main(int argc, char** argv) {
  // The window class the desktop file names, so the desktop groups the window under it.
  g_set_prgname(virelo::shell::gtk::kApplicationId);
  g_set_application_name("Virelo");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Virelo: cannot open the display\n");
    return 1;
  }
  virelo::shell::gtk::GtkPlatform platform;
  if (auto logo = platform.resourcePath("virelo-logo", "png"))
    gtk_window_set_default_icon_from_file(logo->c_str(), nullptr);
  return virelo::shell::runApplication(platform);
}
