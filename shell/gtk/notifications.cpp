// Desktop notifications through the freedesktop notification service (libnotify). A desktop
// without that service counts as a refusal, so notifications are then dropped silently.

#include <libnotify/notify.h>

#include <thread>

#include "gtk_platform.h"

namespace virelo::shell::gtk {

void GtkPlatform::requestNotificationAuthorization(std::function<void(bool granted)> completion) {
  // Asking the session bus may block; the answer is allowed to arrive on any thread.
  std::thread([completion = std::move(completion)] {
    bool granted = false;
    if (notify_init("Virelo")) {
      GList* caps = notify_get_server_caps();
      granted = caps != nullptr;
      g_list_free_full(caps, g_free);
    }
    completion(granted);
  }).detach();
}

void GtkPlatform::addNotification(const std::string& /*identifier*/, const std::string& title,
                                  const std::string& body) {
  // Every notification object is new to the server, so none replaces an earlier one.
  if (!notify_is_initted()) return;
  const auto logo = resourcePath("virelo-logo", "png");
  NotifyNotification* notification =
      notify_notification_new(title.c_str(), body.c_str(), logo ? logo->c_str() : nullptr);
  notify_notification_set_app_name(notification, "Virelo");
  notify_notification_show(notification, nullptr);
  g_object_unref(notification);
}

}  // namespace virelo::shell::gtk
