#pragma once
// The application's entry points. The backend forwards toolkit events to them; the delegate
// decides what they mean and hands the work to its units: host supervision, host control, the
// page channel and the status menu.
//
// Threading: the state record is read and written only on the main thread. Host start-up runs on
// a background queue, HTTP completions on the HTTP client's thread, host output on a thread of
// its own; each hands its result to the main queue (Platform::dispatchMain). Queued work holds
// the delegate weakly and does nothing once it is gone, so create it with std::make_shared.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host_control.h"
#include "host_supervisor.h"
#include "page_channel.h"
#include "page_lifecycle.h"
#include "platform.h"
#include "status_menu.h"

namespace virelo::shell {

// No notification with a longer title or body is shown.
inline constexpr size_t kMaxNotificationTitleBytes = 256;
inline constexpr size_t kMaxNotificationBodyBytes = 1024;

// The signals that quit the application as the system's own quit does: a log-out script or kill
// (SIGTERM), Ctrl-C in a terminal (SIGINT), the terminal closed (SIGHUP).
inline constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// How the application asks the system to put it in front.
enum class ActivationRule {
  Forced,       // it takes the focus from whichever application has it
  Cooperative,  // a request the system may refuse, unless the active application yielded first
};
ActivationRule activationRule(const SystemVersion& system);

// Where activation is cooperative, only the active application can hand it over: a later copy
// that is not active yet waits this long at most to become so before it asks the first copy.
inline constexpr std::chrono::milliseconds kHandOverWait{1000};

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
 public:
  explicit AppDelegate(Platform& platform);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // ---- Entry points the platform calls (main thread) --------------------------------------
  void applicationWillFinishLaunching();
  void applicationDidFinishLaunching();
  void applicationDidBecomeActive();
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  void laterCopyAskedToComeForward();
  void applicationWillTerminate();
  bool windowShouldClose();
  void windowDidBecomeKey();
  void windowDidMiniaturize();
  void windowDidDeminiaturize();
  void menuWillOpen();
  void statusItemHostChanged(bool present);
  void performMenuAction(MenuAction action);
  void webViewDidCommitNavigation(const std::optional<std::string>& url);
  void webViewDidFinishNavigation();
  void webViewDidFailNavigation(const LoadFailure& failure);
  void webContentProcessDidTerminate(WebProcessEnd reason);
  void webContentProcessResponsivenessChanged(bool responsive);
  NavigationPolicy decidePolicyForNavigationAction(const NavigationAction& action);
  NavigationPolicy decidePolicyForNavigationResponse(const NavigationResponse& response);
  void createWebViewForNavigationAction(const NavigationAction& action);
  // Whether a page message body of this many UTF-16 units may be within the bound; a body that
  // is not is dropped without being converted.
  static bool acceptsPageMessageLength(size_t utf16Units);
  void didReceiveScriptMessage(const ScriptMessage& message);
  void didReceiveNotificationResponse(NotificationResponse response);

  // ---- Menu actions -------------------------------------------------------------------------
  void handleOpenAction();
  void handleMusicAction();
  void handleFolderAction();
  void handleWebsiteAction();
  void handleExitAction();

  // ---- Start-up and lifecycle ---------------------------------------------------------------
  std::filesystem::path dataRoot() const;
  std::optional<std::string> readStoredLanguage() const;
  void requestNotificationPermissionIfBundled();
  // The launcher window with the splash over it, shown.
  void showLauncherWindow();
  // Keeps the last left-button-down event, for window drags the page asks for later.
  void installMouseMonitor();
  bool forceQuit() const { return forceQuit_; }
  bool notificationsAuthorized() const { return notificationsAuthorized_; }
  const EventRef& lastMouseDownEvent() const { return lastMouseDownEvent_; }

  // ---- Host supervision (bootHostAndLoadUi runs on the background queue) -------------------
  void bootHostAndLoadUi();
  void showStartupError(const std::string& message);
  // The host ended; `restarting` when another is being started in its place.
  void hostDidEnd(bool restarting);

  // ---- Host control client -------------------------------------------------------------------
  void fetchHostStatus(std::function<void(std::optional<HostStatusResponse>)> completion);
  void killGamesAndQuit();

  // ---- Web view ---------------------------------------------------------------------------------
  // The web view over the launcher window with a blank document, while the host starts.
  void warmUpWebView();
  void attachWebView(int64_t port);
  void postToPage(const nlohmann::json& event);
  const PageLifecycle& pageLifecycle() const { return lifecycle_; }

  // ---- Menu bar item and window visibility -----------------------------------------------------
  void setupTrayIcon();
  void refreshLocalizedMenuTitles();
  void hideToMenuBar();
  void bringToFront();

  // ---- Splash -------------------------------------------------------------------------------------
  void fadeOutSplash();
  // Over the window again while a new host starts; the next page load fades it as at start-up.
  void showSplash();

  // ---- Game folder, season, notifications -------------------------------------------------------
  void pickGameFolder();
  void openGameFolder();
  void saveSeason(const std::string& season);
  void postNotification(const std::string& title, const std::string& body);

  HostSupervisor& hostSupervisor() { return *host_; }
  HostControl& hostControl() { return *control_; }
  PageChannel& pageChannel() { return *page_; }
  StatusMenu& statusMenu() { return *menu_; }

 private:
  void
  quit();  // sets forceQuit, stops the host's supervision and asks the application to terminate
  void prepareToQuit();
  // The host ended: no requests to it, and its page is not acted on.
  void hostGone();
  // The same from queued work: forceQuit when the delegate is still there, and the terminate.
  static void quitFromMainQueue(Platform* platform, std::weak_ptr<AppDelegate> weak);
  void handlePageMessages();
  // One step of the page's life cycle, and its reactions carried out.
  void pageEvent(PageEvent event);
  void revealPage();
  // The host's page was asked for: it times out unless it commits within kPageCommitTimeout.
  void armCommitDeadline();
  // Runs `work` after `delay` unless `generation` (moved on by this call) has moved on again.
  void runAfter(std::chrono::milliseconds delay, unsigned AppDelegate::*generation,
                std::function<void(AppDelegate&)> work);
  // The same for one page event.
  void pageEventAfter(std::chrono::milliseconds delay, unsigned AppDelegate::*generation,
                      PageEvent event);
  // The content process answers, or is gone: no wait for its silence counts any more.
  void forgetUnresponsiveness();
  // The keyboard to the page, when the host's page is up.
  void focusPage();
  void startWindowDrag();
  // Asks the system to make this application the active one, by the rule of its release.
  void activateApplication();
  // The launch past the wait for activation (once): the single-instance check, then the rest.
  void finishLaunching();
  std::unique_ptr<SplashView> buildSplashView(const Rect& frame);
  // The launcher window shown, and in front as the release's activation needs.
  void showWindow();

  std::unique_ptr<LauncherWindow> window_;
  std::unique_ptr<SplashView> splashView_;
  unsigned splashShown_ = 0;  // how often it came back
  bool forceQuit_ = false;
  bool waitingToBeActive_ = false;
  bool launched_ = false;
  EventRef lastMouseDownEvent_;
  std::unique_ptr<EventMonitor> mouseMonitor_;
  std::vector<std::unique_ptr<SignalWatch>> quitSignals_;
  bool notificationsAuthorized_ = false;
  PageActionLimit readyNotifications_;
  PageLifecycle lifecycle_;
  unsigned retryGeneration_ = 0;  // a retry waited for counts only while this is unchanged
  unsigned loadGeneration_ = 0;   // one per load of the host's page: its commit deadline
  unsigned commitGeneration_ = 0;  // one per commit of the host's page: its show deadline
  unsigned unresponsiveGeneration_ = 0;  // moves on when the process answers again or ends
  bool unresponsive_ = false;  // a wait for kPageUnresponsiveLimit is running

  Platform& platform_;
  std::shared_ptr<HostSupervisor> host_;
  std::shared_ptr<HostControl> control_;
  std::unique_ptr<PageChannel> page_;
  std::unique_ptr<StatusMenu> menu_;
};

// The process entry of every backend: creates the delegate and runs the event loop.
int runApplication(Platform& platform);

}  // namespace virelo::shell
