// Handing addresses and folders to the desktop's default handlers.

#include <gio/gio.h>

#include "gtk_platform.h"

namespace virelo::shell::gtk {

void GtkPlatform::openURL(const std::string& url) {
  g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
}

void GtkPlatform::openFolder(const std::filesystem::path& folder) {
  GFile* file = g_file_new_for_path(folder.c_str());
  char* uri = g_file_get_uri(file);
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
  g_object_unref(file);
}

}  // namespace virelo::shell::gtk
