// Handing addresses and folders to the desktop's default handlers.

#include <gio/gio.h>

#include "gtk_platform.h"

namespace virelo::shell::gtk {

void GtkPlatform::openURL(const std::string& url) {
  g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
}

void GtkPlatform::openFolder(const std::filesystem::path& folder) {
  // The desktop's handler for folders (the file manager), whatever the path's own default
  // application would be.
  GAppInfo* fileManager = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (!fileManager) return;
  GFile* file = g_file_new_for_path(folder.c_str());
  GList files{file, nullptr, nullptr};
  g_app_info_launch(fileManager, &files, nullptr, nullptr);
  g_object_unref(file);
  g_object_unref(fileManager);
}

}  // namespace virelo::shell::gtk
