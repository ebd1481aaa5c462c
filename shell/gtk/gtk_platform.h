#pragma once
// The Linux backend: GTK3 + WebKitGTK under the core's Platform interface. Each concern lives in
// a file of its own (application, paths, window, splash, web view, status item, dialogs,
// notifications, desktop, events, single instance); this class only ties them together.

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform.h"
#include "single_instance.h"

namespace virelo::shell::gtk {

class LauncherWindow;

// The application id on Linux: the desktop file's name and the single-instance key.
inline constexpr const char* kApplicationId = "app.virelo.Launcher";

class GtkPlatform : public Platform {
 public:
  GtkPlatform();
  ~GtkPlatform() override;

  int runEventLoop(AppDelegate& delegate) override;
  void terminate() override;
  void setMainMenu(const std::vector<MenuDescription>& menus) override;
  // No rule of the core depends on the Linux release.
  SystemVersion systemVersion() override { return {SystemVersion::Family::Linux, 0, 0}; }
  std::unique_ptr<SignalWatch> watchSignal(int number, std::function<void()> received) override;

  void activateIgnoringOtherApps() override;
  void activate() override { activateIgnoringOtherApps(); }
  // The desktop has no hand-over between applications, no way to raise another process's
  // window, and no hiding of an application as a whole: the first copy presents its own window.
  void yieldActivation(int64_t) override {}
  void activateRunningCopy(int64_t) override {}
  void unhideApplication() override {}

  std::optional<int64_t> forwardToRunningCopy(
      const std::string& identifier, const std::function<void(int64_t)>& beforeAsking) override;
  void stopServingLaterCopies() override;

  std::optional<std::string> bundleIdentifier() override { return std::string(kApplicationId); }
  std::filesystem::path bundlePath() override;
  std::optional<std::filesystem::path> resourcePath(const std::string& name,
                                                    const std::string& extension) override;
  std::filesystem::path dataRoot() override;
  std::vector<std::filesystem::path> hostBinaryFolders() override;
  std::string hostNotFoundText() override;
  StatusItemPlace statusItemPlace() override { return StatusItemPlace::SystemTray; }

  bool secureRandomBytes(uint8_t* out, size_t size) override;
  std::optional<Rect> mainScreenVisibleFrame() override;

  std::unique_ptr<Window> createWindow(const WindowDescription& description) override;
  std::unique_ptr<SplashView> buildSplashView(Window& window,
                                              const SplashDescription& description) override;
  std::unique_ptr<WebView> createWebView(Window& window, const WebViewConfiguration& configuration,
                                         SplashView* below) override;
  std::unique_ptr<StatusItem> createStatusItem(const StatusItemDescription& description,
                                               const MenuDescription& menu) override;

  bool isLeftMouseButtonDown() override;
  std::unique_ptr<EventMonitor> addLocalMouseDownMonitor(
      std::function<void(EventRef)> handler) override;

  void showAlert(const AlertDescription& alert, std::function<void()> onClose) override;
  // A click on a notification is told; nothing else is.
  void receiveNotificationResponses(const NotificationPresentation&) override {}
  void requestNotificationAuthorization(std::function<void(bool granted)> completion) override;
  void addNotification(const std::string& identifier, const std::string& title,
                       const std::string& body) override;
  void beginFolderPicker(Window& window, const FolderPickerDescription& description,
                         std::function<void(FolderPickerAnswer)> completion) override;

  std::unique_ptr<FileWatch> watchFile(const std::filesystem::path& path,
                                       std::function<void()> changed) override;
  void openURL(const std::string& url) override;
  void openFolder(const std::filesystem::path& folder) override;

  void dispatchMain(std::function<void()> work) override;
  void dispatchMainAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
  void dispatchBackground(std::function<void()> work) override;

  // Takes the desktop's start-up id or activation token out of the environment, before GTK
  // starts and would take it itself: it goes to the first copy with the request to come
  // forward, or to this copy's window when this copy is the one that shows.
  void takeDesktopHandOver();

  // For the backend's own objects: the delegate that receives toolkit events (null before
  // runEventLoop and after it returned).
  AppDelegate* delegate() const { return delegate_; }
  // Routes every GDK event through the mouse-down monitors first.
  void handleGdkEvent(GdkEvent* event);
  // An image decoded ahead (the platform takes the reference), and an image file's content: the
  // one decoded ahead if it is that file's, else read now. A new reference, or null.
  void keepImage(const std::filesystem::path& file, GdkPixbuf* image);
  GdkPixbuf* loadImage(const std::filesystem::path& file);
  // The logo as the icon of every window, the launcher window included; once.
  void applyDefaultIcon();
  // The launcher window, once created (owned by the delegate).
  LauncherWindow* launcherWindow() const { return window_; }

 private:
  struct Monitor;
  static gboolean drainMainQueue(gpointer self);
  void applyMainMenu();
  // single_instance.cpp: a later copy connected, and it sent its request.
  // One later copy's connection on the main loop: its read watch and its deadline.
  struct LaterCopyWatch {
    LaterCopyWatch(GtkPlatform& p, std::unique_ptr<SingleInstance::LaterCopy> c)
        : platform(p), client(std::move(c)) {}
    ~LaterCopyWatch() {
      if (io) g_source_remove(io);
      if (deadline) g_source_remove(deadline);
    }
    LaterCopyWatch(const LaterCopyWatch&) = delete;
    LaterCopyWatch& operator=(const LaterCopyWatch&) = delete;
    GtkPlatform& platform;
    std::unique_ptr<SingleInstance::LaterCopy> client;
    guint io = 0;
    guint deadline = 0;
  };
  void watchListener();
  static gboolean onLaterCopy(gint fd, GIOCondition condition, gpointer self);
  static gboolean onLaterCopyRequest(gint fd, GIOCondition condition, gpointer self);
  void endLaterCopy(LaterCopyWatch* watch);
  // Runs the core's `request` that presents the window with the desktop's `handOver`.
  void comeForwardWith(const std::string& handOver, const std::function<void()>& request);
  // notifications.cpp: a click on a notification, with its activation token.
  static void onNotificationOpened(NotifyNotification* notification, char* action, gpointer self);

  AppDelegate* delegate_ = nullptr;
  bool terminating_ = false;
  std::unique_ptr<SingleInstance> singleInstance_;
  guint instanceSource_ = 0;  // the listener's watch, or its rest when out of descriptors
  std::vector<std::unique_ptr<LaterCopyWatch>> laterCopies_;
  std::string handOver_;  // the desktop's, taken from this process's environment

  std::mutex queueMu_;
  std::deque<std::function<void()>> mainQueue_;
  bool drainScheduled_ = false;

  std::vector<Monitor*> monitors_;
  std::vector<MenuDescription> mainMenu_;
  LauncherWindow* window_ = nullptr;  // owned by the delegate
  bool notifyReady_ = false;
  std::filesystem::path keptImageFile_;
  GdkPixbuf* keptImage_ = nullptr;
  bool defaultIconApplied_ = false;
};

// The splash's widget, for ordering the web view below it (nullptr for another kind of view).
GtkWidget* splashWidget(SplashView* splash);

}  // namespace virelo::shell::gtk
