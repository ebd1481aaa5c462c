// Desktop notifications through the freedesktop notification service (libnotify). A desktop
// without that service counts as a refusal, so notifications are then dropped silently.

#include <libnotify/notify.h>

#include <thread>

#include "app_delegate.h"
#include "gtk_platform.h"
#include "single_instance.h"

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
  // The installed desktop file, so that the desktop groups the notification with the app.
  notify_notification_set_hint_string(notification, "desktop-entry", kApplicationId);
  // A click on the notification itself; the object lives until the notification is closed, so
  // that the click reaches it.
  notify_notification_add_action(notification, "default", "Open", onNotificationOpened, this,
                                 nullptr);
  g_signal_connect(
      notification, "closed",
      G_CALLBACK(+[](NotifyNotification* closed, gpointer) { g_object_unref(closed); }), nullptr);
  if (!notify_notification_show(notification, nullptr)) g_object_unref(notification);
}

void GtkPlatform::onNotificationOpened(NotifyNotification* notification, char*, gpointer self) {
  auto* platform = static_cast<GtkPlatform*>(self);
  std::string handOver;
#if NOTIFY_CHECK_VERSION(0, 7, 10)
  // The desktop's hand-over for the click, valid only while this runs.
  if (const char* token = notify_notification_get_activation_token(notification);
      token && isHandOverToken(token))
    handOver = token;
#else
  (void)notification;
#endif
  platform->comeForwardWith(handOver, [platform] {
    if (platform->delegate_)
      platform->delegate_->didReceiveNotificationResponse(NotificationResponse::Opened);
  });
}

}  // namespace virelo::shell::gtk
