// The tray item: a status-notifier item (libayatana-appindicator3) with the localized menu. With
// no tray host on the desktop the item stays unseen, and the core is told so: a close then
// minimises the window instead of hiding it where nothing could bring it back.

#include <libayatana-appindicator/app-indicator.h>

#include <vector>

#include "app_delegate.h"
#include "gtk_platform.h"

namespace virelo::shell::gtk {
namespace {

class GtkTrayMenuItem : public MenuItem {
 public:
  GtkTrayMenuItem(GtkPlatform& platform, const MenuItemDescription& d, GtkWidget* widget)
      : platform_(platform), action_(d.action), widget_(widget) {
    if (GTK_IS_CHECK_MENU_ITEM(widget_))
      g_signal_connect(widget_, "toggled", G_CALLBACK(onToggled), this);
    if (!d.separator) g_signal_connect(widget_, "activate", G_CALLBACK(onActivate), this);
  }

  void setTitle(const std::string& title) override {
    if (GTK_IS_MENU_ITEM(widget_) && !GTK_IS_SEPARATOR_MENU_ITEM(widget_))
      gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), title.c_str());
  }

  void setChecked(bool checked) override {
    checked_ = checked;
    if (GTK_IS_CHECK_MENU_ITEM(widget_))
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked);
  }

 private:
  static void onActivate(GtkMenuItem*, gpointer data) {
    auto* self = static_cast<GtkTrayMenuItem*>(data);
    if (AppDelegate* delegate = self->platform_.delegate())
      delegate->performMenuAction(self->action_);
  }

  // Choosing the entry toggles a GTK check item by itself; the mark follows only the page.
  static void onToggled(GtkCheckMenuItem* item, gpointer data) {
    auto* self = static_cast<GtkTrayMenuItem*>(data);
    if (gtk_check_menu_item_get_active(item) != self->checked_)
      gtk_check_menu_item_set_active(item, self->checked_);
  }

  GtkPlatform& platform_;
  MenuAction action_;
  GtkWidget* widget_;
  bool checked_ = false;
};

class GtkTrayMenu : public Menu {
 public:
  MenuItem& item(size_t index) override { return *items[index]; }
  std::vector<std::unique_ptr<GtkTrayMenuItem>> items;
};

class GtkStatusItem : public StatusItem {
 public:
  GtkStatusItem(GtkPlatform& platform, const StatusItemDescription& d, const MenuDescription& m)
      : platform_(platform) {
    menuWidget_ = gtk_menu_new();
    g_object_ref_sink(menuWidget_);
    for (const auto& description : m.items) {
      GtkWidget* widget;
      if (description.separator) widget = gtk_separator_menu_item_new();
      else if (description.checkable)
        widget = gtk_check_menu_item_new_with_label(description.title.c_str());
      else widget = gtk_menu_item_new_with_label(description.title.c_str());
      gtk_menu_shell_append(GTK_MENU_SHELL(menuWidget_), widget);
      menu_.items.push_back(std::make_unique<GtkTrayMenuItem>(platform, description, widget));
    }
    gtk_widget_show_all(menuWidget_);
    // Hosts that show the menu through GTK announce it; most others never tell the application.
    g_signal_connect(menuWidget_, "show", G_CALLBACK(onMenuShow), this);

    // With no status-notifier host the library falls back to an XEmbed tray icon, and crashes
    // doing so (seen with and without a session bus). That tray is long gone from desktops:
    // without a host the item simply stays unseen, and the window works as ever.
    auto* indicatorClass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
    indicatorClass->fallback = nullptr;
    indicatorClass->unfallback = nullptr;
    g_type_class_unref(indicatorClass);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;  // no session bus, no tray host to talk to
    watchTrayHost();
    // Made from its properties, as app_indicator_new does: the library deprecates that call
    // from 0.5.94 on and names no other; the properties are as old as the library.
    indicator_ = APP_INDICATOR(g_object_new(APP_INDICATOR_TYPE, "id", kApplicationId, "category",
                                            "ApplicationStatus", "icon-name", "", nullptr));
    // The item is shown once the watcher took its registration, and hidden once it is lost.
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(onConnectionChanged), this);
    if (d.image && g_file_test(d.image->c_str(), G_FILE_TEST_IS_REGULAR)) {
      app_indicator_set_icon_theme_path(indicator_, d.image->parent_path().c_str());
      app_indicator_set_icon_full(indicator_, d.image->stem().c_str(), d.toolTip.c_str());
    } else {
      app_indicator_set_label(indicator_, d.fallbackTitle.c_str(), d.fallbackTitle.c_str());
    }
    app_indicator_set_title(indicator_, d.toolTip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menuWidget_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  ~GtkStatusItem() override {
    g_signal_handlers_disconnect_by_data(menuWidget_, this);
    g_cancellable_cancel(query_);
    g_object_unref(query_);
    if (watch_) g_bus_unwatch_name(watch_);
    for (guint subscription : subscriptions_)
      g_dbus_connection_signal_unsubscribe(bus_, subscription);
    if (bus_) g_object_unref(bus_);
    if (indicator_) {
      g_signal_handlers_disconnect_by_data(indicator_, this);
      g_object_unref(indicator_);
    }
    gtk_widget_destroy(menuWidget_);
    g_object_unref(menuWidget_);
  }

  Menu& menu() override { return menu_; }
  bool announcesMenuOpening() const override { return false; }
  bool hostPresent() const override { return present_; }

 private:
  static constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

  // The watcher says whether a host (a tray that shows items) is registered with it, and
  // signals each host that comes or goes.
  void watchTrayHost() {
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            onWatcherAppeared, onWatcherVanished, this, nullptr);
    for (const char* member : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
      subscriptions_.push_back(g_dbus_connection_signal_subscribe(
          bus_, kWatcher, kWatcher, member, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          onHostSignal, this, nullptr));
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_, kWatcher, "org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherPath,
        kWatcher, G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, onHostSignal, this, nullptr));
  }

  // Asks anew rather than counting signals: another host may still be there when one goes.
  void queryHost() {
    g_cancellable_cancel(query_);
    g_object_unref(query_);
    query_ = g_cancellable_new();
    g_dbus_connection_call(bus_, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, query_,
                           onHostAnswer, this);
  }

  static void onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    static_cast<GtkStatusItem*>(data)->queryHost();
  }
  static void onWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<GtkStatusItem*>(data);
    g_cancellable_cancel(self->query_);
    self->hostRegistered_ = false;
    self->update();
  }
  static void onHostSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant*, gpointer data) {
    static_cast<GtkStatusItem*>(data)->queryHost();
  }
  // Runs after the item is gone only as cancelled, and then touches nothing of it.
  static void onHostAnswer(GObject* bus, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) answer =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* self = static_cast<GtkStatusItem*>(data);
    bool registered = false;
    if (answer) {
      g_autoptr(GVariant) value = nullptr;
      g_variant_get(answer, "(v)", &value);
      registered =
          g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    }
    // A watcher that cannot answer shows no host.
    self->hostRegistered_ = registered;
    self->update();
  }
  static void onConnectionChanged(AppIndicator*, gboolean connected, gpointer data) {
    auto* self = static_cast<GtkStatusItem*>(data);
    self->connected_ = connected;
    self->update();
  }

  void update() {
    const bool present = hostRegistered_ && connected_;
    if (present == present_) return;
    present_ = present;
    if (AppDelegate* delegate = platform_.delegate()) delegate->statusItemHostChanged(present);
  }

  void menuWillOpen() {
    if (AppDelegate* delegate = platform_.delegate()) delegate->menuWillOpen();
  }
  static void onMenuShow(GtkWidget*, gpointer data) {
    static_cast<GtkStatusItem*>(data)->menuWillOpen();
  }

  GtkPlatform& platform_;
  GtkWidget* menuWidget_;
  GtkTrayMenu menu_;
  AppIndicator* indicator_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint watch_ = 0;
  std::vector<guint> subscriptions_;
  GCancellable* query_ = g_cancellable_new();
  bool hostRegistered_ = false;  // the watcher has a host
  bool connected_ = false;       // the watcher has this item
  bool present_ = false;
};

}  // namespace

std::unique_ptr<StatusItem> GtkPlatform::createStatusItem(const StatusItemDescription& description,
                                                          const MenuDescription& menu) {
  return std::make_unique<GtkStatusItem>(*this, description, menu);
}

}  // namespace virelo::shell::gtk
