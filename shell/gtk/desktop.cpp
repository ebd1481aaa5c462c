// Handing addresses and folders to the desktop. Each goes with a launch context from the
// window's display and the time of the user's request, so that the opened window may come
// forward (focus-stealing prevention) and the desktop shows its start-up feedback.

#include <gio/gio.h>

#include <string>

#include "gtk_platform.h"
#include "launcher_window.h"

namespace virelo::shell::gtk {
namespace {

// A file manager that is started by the bus for the call may take a while to answer; a bus
// that never answers must not keep the folder from opening.
constexpr int kFileManagerTimeoutMs = 10000;

// The request's time is the current event's; a request from the page has none, and GDK then
// takes the display's last user time, the click in the page (on Wayland the activation token
// comes from the last input instead).
GAppLaunchContext* launchContext(LauncherWindow* window) {
  GdkDisplay* display =
      window ? gtk_widget_get_display(GTK_WIDGET(window->widget())) : gdk_display_get_default();
  if (!display) return nullptr;
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(display);
  gdk_app_launch_context_set_timestamp(context, gtk_get_current_event_time());
  return G_APP_LAUNCH_CONTEXT(context);
}

// The desktop's handler for folders (the file manager), whatever the path's own default
// application would be.
void openWithDefaultHandler(GFile* folder, GAppLaunchContext* context) {
  GAppInfo* fileManager = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (!fileManager) return;
  GList files{folder, nullptr, nullptr};
  g_app_info_launch(fileManager, &files, context, nullptr);
  g_object_unref(fileManager);
}

// One folder on its way through the file manager's bus interface; the default handler if that
// fails.
struct FolderRequest {
  FolderRequest(GFile* f, GAppLaunchContext* c)
      : folder(f), context(c ? G_APP_LAUNCH_CONTEXT(g_object_ref(c)) : nullptr) {}
  ~FolderRequest() {
    g_object_unref(folder);
    if (context) g_object_unref(context);
  }
  FolderRequest(const FolderRequest&) = delete;
  FolderRequest& operator=(const FolderRequest&) = delete;

  void fallBack() {
    if (context && !startupId.empty())
      g_app_launch_context_launch_failed(context, startupId.c_str());
    openWithDefaultHandler(folder, context);
  }

  GFile* folder;
  GAppLaunchContext* context;
  std::string startupId;  // the start-up notification begun for the file manager's window
};

void onShowFolders(GObject* bus, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<FolderRequest*>(data);
  GError* error = nullptr;
  if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error))
    g_variant_unref(reply);
  else request->fallBack();
  g_clear_error(&error);
  delete request;
}

void onSessionBus(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<FolderRequest*>(data);
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) {
    request->fallBack();
    delete request;
    return;
  }
  // The file manager's window comes forward with the start-up id, as a launched one would.
  if (request->context) {
    if (GAppInfo* fileManager = g_app_info_get_default_for_type("inode/directory", FALSE)) {
      GList files{request->folder, nullptr, nullptr};
      if (char* id =
              g_app_launch_context_get_startup_notify_id(request->context, fileManager, &files)) {
        request->startupId = id;
        g_free(id);
      }
      g_object_unref(fileManager);
    }
  }
  char* uri = g_file_get_uri(request->folder);
  const char* uris[] = {uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowFolders",
                         g_variant_new("(^ass)", uris, request->startupId.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, onShowFolders,
                         request);
  g_free(uri);
  g_object_unref(bus);
}

}  // namespace

void GtkPlatform::openURL(const std::string& url) {
  GAppLaunchContext* context = launchContext(window_);
  g_app_info_launch_default_for_uri(url.c_str(), context, nullptr);
  if (context) g_object_unref(context);
}

// The file manager's own interface first, as file managers and portals offer it: the running
// file manager shows the folder, in a window of its own choosing.
void GtkPlatform::openFolder(const std::filesystem::path& folder) {
  GAppLaunchContext* context = launchContext(window_);
  auto* request = new FolderRequest(g_file_new_for_path(folder.c_str()), context);
  if (context) g_object_unref(context);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, onSessionBus, request);
}

}  // namespace virelo::shell::gtk
