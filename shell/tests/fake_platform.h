#pragma once
// A Platform that records what the core asks of it, for tests. The main queue is a real queue
// that the test pumps on its own thread; background work runs on real threads.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform.h"

namespace virelo::shell::test_support {

class FakePlatform;

class FakeEvent : public NativeEvent {
 public:
  explicit FakeEvent(EventType type, std::string name = {}, bool inLauncherWindow = true)
      : type_(type), name(std::move(name)), inLauncherWindow(inLauncherWindow) {}
  EventType type() const override { return type_; }

 private:
  EventType type_;

 public:
  std::string name;  // lets a test tell events apart
  bool inLauncherWindow;
};

class FakeWindow : public Window {
 public:
  FakeWindow(FakePlatform& p, WindowDescription d) : platform(p), description(std::move(d)) {}
  std::optional<Rect> contentBounds() const override;
  void hide() override;
  void show() override;
  void orderFrontRegardless() override;
  bool isIconified() const override { return iconified; }
  void iconify() override;
  void restore() override;
  void zoom() override;
  bool ownsEvent(const NativeEvent& event) const override;
  void performWindowDrag(const NativeEvent& event) override;
  void close() override;
  void afterFirstFrame(std::function<void()> work) override;
  // The first frame is on screen: what waited for it runs.
  void drawFrame();

  FakePlatform& platform;
  WindowDescription description;
  std::vector<std::function<void()>> waitingForFirstFrame;  // while FakePlatform::framesHeld
  bool hasContentView = true;
  bool iconified = false;
  bool visible = false;
  bool key = false;  // has the focus (show gives it)
};

class FakeLabel : public SplashLabel {
 public:
  explicit FakeLabel(std::string t) : text_(std::move(t)) {}
  std::string text() const override { return text_; }

 private:
  std::string text_;
};

class FakeSplash : public SplashView {
 public:
  FakeSplash(FakePlatform& p, SplashDescription d)
      : platform(p), description(std::move(d)), label_(description.labelText) {}
  SplashLabel& label() override { return label_; }
  void fadeOut(double seconds, std::function<void()> completion) override;
  void setHidden(bool h) override { hidden = h; }
  void show() override {
    hidden = false;
    ++shows;
  }

  FakePlatform& platform;
  SplashDescription description;
  bool hidden = false;
  int shows = 0;  // times it came back
  std::vector<double> fades;

 private:
  FakeLabel label_;
};

class FakeWebView : public WebView {
 public:
  FakeWebView(WebViewConfiguration c, SplashView* b) : configuration(std::move(c)), below(b) {}
  void load(const std::string& url) override {
    loads.push_back(url);
    scriptsAtLoad.push_back(configuration.userScript);
  }
  void setHidden(bool h) override { hidden = h; }
  void evaluateJavaScript(const std::string& script) override { scripts.push_back(script); }
  void setUserScript(const std::string& script) override { configuration.userScript = script; }
  void focus() override { ++focuses; }
  void discardPage() override {
    ++discards;
    loadsAtDiscard.push_back(loads.size());
  }
  void stopLoading() override { ++stops; }
  void endContentProcess() override {
    ++processEnds;
    loadsAtProcessEnd.push_back(loads.size());
  }

  WebViewConfiguration configuration;  // with the user script in force
  SplashView* below;
  bool hidden = true;
  int focuses = 0;  // times it was given the keyboard focus
  std::vector<std::string> loads;
  std::vector<std::string> scriptsAtLoad;  // the user script in force at each load
  std::vector<std::string> scripts;
  int discards = 0;
  std::vector<size_t> loadsAtDiscard;  // how many loads had been asked for at each discard
  int stops = 0;
  int processEnds = 0;
  std::vector<size_t> loadsAtProcessEnd;
};

class FakeMenuItem : public MenuItem {
 public:
  explicit FakeMenuItem(MenuItemDescription d)
      : description(std::move(d)), title(description.title) {}
  void setTitle(const std::string& t) override { title = t; }
  void setChecked(bool c) override { checked = c; }
  MenuItemDescription description;
  std::string title;
  bool checked = false;
};

class FakeMenu : public Menu {
 public:
  explicit FakeMenu(const MenuDescription& d) {
    for (const auto& item : d.items) items.push_back(std::make_unique<FakeMenuItem>(item));
  }
  MenuItem& item(size_t index) override { return *items.at(index); }
  std::vector<std::unique_ptr<FakeMenuItem>> items;
};

class FakeStatusItem : public StatusItem {
 public:
  FakeStatusItem(StatusItemDescription d, const MenuDescription& m, bool announces)
      : description(std::move(d)), fakeMenu(m), announces(announces) {}
  Menu& menu() override { return fakeMenu; }
  bool announcesMenuOpening() const override { return announces; }
  bool hostPresent() const override { return host; }
  StatusItemDescription description;
  FakeMenu fakeMenu;
  bool announces;
  bool host = true;  // a tray host shows it (set by FakePlatform::trayHost at creation)
};

class FakeFileWatch : public FileWatch {
 public:
  FakeFileWatch(FakePlatform& p, std::filesystem::path path) : platform(p), path(std::move(path)) {}
  ~FakeFileWatch() override;
  FakePlatform& platform;
  std::filesystem::path path;
};

class FakeSignalWatch : public SignalWatch {
 public:
  FakeSignalWatch(FakePlatform& p, int number) : platform(p), number(number) {}
  ~FakeSignalWatch() override;
  FakePlatform& platform;
  int number;
};

class FakeMonitor : public EventMonitor {
 public:
  explicit FakeMonitor(FakePlatform& p) : platform(p) {}
  ~FakeMonitor() override;
  FakePlatform& platform;
};

struct FakeAlert {
  AlertDescription description;
  std::function<void()> onClose;
};

struct FakeNotification {
  std::string identifier, title, body;
};

class FakePlatform : public Platform {
 public:
  FakePlatform();
  ~FakePlatform() override;

  // ---- What the fake answers (set before use) ----
  std::optional<std::string> bundleId = "app.virelo.launcher";
  std::filesystem::path bundle;                            // default: <temp>/Virelo.app
  std::filesystem::path dataRootPath;                      // default: <temp>/data
  std::map<std::string, std::filesystem::path> resources;  // "name.ext" → path
  std::optional<Rect> visibleFrame = Rect{{0, 0}, {1920, 1080}};
  StatusItemPlace itemPlace = StatusItemPlace::MenuBar;
  std::vector<int64_t> otherInstances;
  // Runs where the first of otherInstances would come forward, once asked.
  std::function<void()> firstCopyComesForward;
  SystemVersion system{SystemVersion::Family::MacOS, 11, 0};
  std::set<int> unwatchableSignals;
  bool randomWorks = true;
  bool syncWorks = true;
  std::function<void(const std::filesystem::path&)> beforeSync;
  bool leftButtonDown = true;  // held unless a test lets go
  bool grantNotifications = true;
  FolderPickerAnswer folderPickerAnswer;
  bool autoDismissAlerts = true;    // runs an alert's onClose right away (on the main queue)
  bool statusMenuAnnounced = true;  // the status item tells when its menu opens
  bool trayHost = true;             // a tray host shows the status item from its creation
  bool framesHeld = false;          // the first frame waits for FakeWindow::drawFrame
  // terminate takes effect one main-queue step later, as on GTK, instead of at once as on AppKit.
  bool deferTerminate = false;
  // The monotonic clock: stands still until a test moves it.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};

  // ---- What the core asked for ----
  std::vector<std::string> calls;  // one line per call, e.g. "terminate", "openURL https://…"
  std::vector<std::vector<MenuDescription>> mainMenus;
  std::vector<FakeAlert> alerts;
  std::vector<FakeNotification> notifications;
  FakeWindow* window = nullptr;
  FakeWebView* webView = nullptr;
  FakeSplash* splash = nullptr;
  FakeStatusItem* statusItem = nullptr;
  std::function<void(EventRef)> mouseMonitor;
  std::map<std::filesystem::path, std::function<void()>> fileWatches;  // what watchFile installed
  std::map<int, std::function<void()>> signalWatches;                  // what watchSignal installed
  std::optional<NotificationPresentation> notificationPresentation;
  AppDelegate* delegate = nullptr;
  int terminateCount = 0;
  bool servingLaterCopies = false;  // since forwardToRunningCopy found no other copy

  // The shell events the page was sent, as objects, in order.
  std::vector<nlohmann::json> shellEvents() const;
  std::vector<std::string> shellEventTypes() const;
  bool called(const std::string& call) const;
  size_t count(const std::string& prefix) const;

  // Runs the queued main-queue work (on the calling thread, which plays the main thread) until
  // `done` holds or `timeout` passed; true when it holds.
  bool runMainUntil(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Runs what is queued now, and what that queues, until the queue is empty.
  void drainMain();
  // Waits, running nothing, until at least `count` pieces of main-queue work are queued; false
  // after `timeout`.
  bool waitForQueuedMain(size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for every background task to end; a task still running after kBackgroundPatience
  // has hung, and the test program ends at once (abort) with a message that says so.
  static constexpr std::chrono::seconds kBackgroundPatience{40};
  void joinBackground();
  // Queues the delayed work that is due by `now` on the main queue, earliest first; how much.
  size_t fireDueTimers();
  // The delays of the work that still waits for the clock.
  std::vector<std::chrono::milliseconds> pendingTimerDelays();

  // ---- Platform ----
  int runEventLoop(AppDelegate& delegate) override;
  void terminate() override;
  void setMainMenu(const std::vector<MenuDescription>& menus) override {
    mainMenus.push_back(menus);
  }
  SystemVersion systemVersion() override { return system; }
  std::unique_ptr<SignalWatch> watchSignal(int number, std::function<void()> received) override;
  void activateIgnoringOtherApps() override { calls.push_back("activateIgnoringOtherApps"); }
  void activate() override { calls.push_back("activate"); }
  void yieldActivation(int64_t processId) override {
    calls.push_back("yieldActivation " + std::to_string(processId));
  }
  // Whether the application is the active one, as the system would answer now.
  bool active = true;
  bool isActive() override { return active; }
  void activateRunningCopy(int64_t processId) override {
    calls.push_back("activateRunningCopy " + std::to_string(processId));
  }
  void unhideApplication() override { calls.push_back("unhideApplication"); }
  std::optional<int64_t> forwardToRunningCopy(
      const std::string& identifier, const std::function<void(int64_t)>& beforeAsking) override;
  void stopServingLaterCopies() override { servingLaterCopies = false; }
  // A later copy starts: while this copy serves later copies, it asks this one to come forward
  // (as SingleInstance does); true when it did.
  bool laterCopyStarts();
  std::optional<std::string> bundleIdentifier() override { return bundleId; }
  std::filesystem::path bundlePath() override { return bundle; }
  std::optional<std::filesystem::path> resourcePath(const std::string& name,
                                                    const std::string& extension) override;
  std::filesystem::path dataRoot() override { return dataRootPath; }
  // The bundle layout of macOS.
  std::vector<std::filesystem::path> hostBinaryFolders() override {
    return {bundle / "Contents" / "Helpers", bundle / "Contents" / "MacOS"};
  }
  std::string hostNotFoundText() override {
    return "VireloHost helper was not found inside Virelo.app.";
  }
  StatusItemPlace statusItemPlace() override { return itemPlace; }
  bool secureRandomBytes(uint8_t* out, size_t size) override;
  std::chrono::steady_clock::time_point monotonicNow() override { return now; }
  // Tells beforeSync the path the descriptor has now (a file renamed since it was opened shows
  // its new name), then syncs for real unless syncWorks is false.
  bool syncToStorage(int fd) override;
  std::optional<Rect> mainScreenVisibleFrame() override { return visibleFrame; }
  std::unique_ptr<Window> createWindow(const WindowDescription& description) override;
  std::unique_ptr<SplashView> buildSplashView(Window& window,
                                              const SplashDescription& description) override;
  std::unique_ptr<WebView> createWebView(Window& window, const WebViewConfiguration& configuration,
                                         SplashView* below) override;
  std::unique_ptr<StatusItem> createStatusItem(const StatusItemDescription& description,
                                               const MenuDescription& menu) override;
  bool isLeftMouseButtonDown() override { return leftButtonDown; }
  std::unique_ptr<EventMonitor> addLocalMouseDownMonitor(
      std::function<void(EventRef)> handler) override;
  void showAlert(const AlertDescription& alert, std::function<void()> onClose) override;
  void receiveNotificationResponses(const NotificationPresentation& inFront) override {
    calls.push_back("receiveNotificationResponses");
    notificationPresentation = inFront;
  }
  void requestNotificationAuthorization(std::function<void(bool granted)> completion) override;
  void addNotification(const std::string& identifier, const std::string& title,
                       const std::string& body) override;
  void beginFolderPicker(Window& window, const FolderPickerDescription& description,
                         std::function<void(FolderPickerAnswer)> completion) override;
  std::unique_ptr<FileWatch> watchFile(const std::filesystem::path& path,
                                       std::function<void()> changed) override;
  void openURL(const std::string& url) override { calls.push_back("openURL " + url); }
  void openFolder(const std::filesystem::path& folder) override {
    calls.push_back("openFolder " + folder.string());
  }
  void dispatchMain(std::function<void()> work) override;
  // Waits for the fake clock: see fireDueTimers.
  void dispatchMainAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
  void dispatchBackground(std::function<void()> work) override;

  std::filesystem::path temp;  // private folder, removed with the fake
  std::vector<FolderPickerDescription> pickers;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> main_;
  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::chrono::milliseconds delay;
    std::function<void()> work;
  };
  std::vector<Timer> timers_;
  std::vector<std::thread> background_;
  size_t backgroundRunning_ = 0;
};

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace virelo::shell::test_support
