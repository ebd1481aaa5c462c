// File watches on GIO's monitor, which reports on the main loop.

#include <gio/gio.h>

#include "gtk_platform.h"

namespace virelo::shell::gtk {
namespace {

class GioFileWatch : public FileWatch {
 public:
  GioFileWatch(GFileMonitor* monitor, std::function<void()> changed)
      : monitor_(monitor), changed_(std::move(changed)) {
    g_signal_connect(monitor_, "changed", G_CALLBACK(onChanged), this);
  }
  ~GioFileWatch() override {
    g_signal_handlers_disconnect_by_data(monitor_, this);
    g_file_monitor_cancel(monitor_);
    g_object_unref(monitor_);
  }

 private:
  // A write ends in CHANGES_DONE_HINT; a replacement by rename arrives as MOVED_IN or RENAMED.
  static void onChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
    if (event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT || event == G_FILE_MONITOR_EVENT_CREATED ||
        event == G_FILE_MONITOR_EVENT_DELETED || event == G_FILE_MONITOR_EVENT_MOVED_IN ||
        event == G_FILE_MONITOR_EVENT_RENAMED)
      static_cast<GioFileWatch*>(data)->changed_();
  }

  GFileMonitor* monitor_;
  std::function<void()> changed_;
};

}  // namespace

std::unique_ptr<FileWatch> GtkPlatform::watchFile(const std::filesystem::path& path,
                                                  std::function<void()> changed) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFileMonitor* monitor = g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
  g_object_unref(file);
  if (!monitor) return nullptr;
  return std::make_unique<GioFileWatch>(monitor, std::move(changed));
}

}  // namespace virelo::shell::gtk
