#include "app_delegate.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "bootstrap.h"
#include "data_files.h"
#include "host_output.h"
#include "navigation.h"
#include "shell_strings.h"
#include "web_engine.h"
#include "window_frame.h"

namespace virelo::shell {
namespace {

constexpr Color kBackgroundColor{0.043, 0.043, 0.051, 1.0};
constexpr const char* kLauncherTitle = "Virelo Launcher";
constexpr const char* kProductName = "Virelo";

}  // namespace

ActivationRule activationRule(const SystemVersion& system) {
  // From macOS 14 on, activation is a request, and ignoring other applications has no effect.
  return system.family == SystemVersion::Family::MacOS && system.major >= 14
             ? ActivationRule::Cooperative
             : ActivationRule::Forced;
}

void AppDelegate::quitFromMainQueue(Platform* platform, std::weak_ptr<AppDelegate> weak) {
  if (auto self = weak.lock()) self->prepareToQuit();
  platform->terminate();
}

AppDelegate::AppDelegate(Platform& platform)
    : platform_(platform),
      control_(std::make_shared<HostControl>(platform)),
      page_(std::make_unique<PageChannel>(platform)),
      menu_(std::make_unique<StatusMenu>(platform)) {
  // The supervisor lives inside the delegate and raises its events only while it exists.
  HostSupervisor::Events events;
  events.startFailed = [this](const std::string& message) { showStartupError(message); };
  events.ready = [this](int64_t port) {
    std::weak_ptr<HostSupervisor> host = host_;
    control_->setHost(port, host_->token(), [host] {
      const auto supervisor = host.lock();
      return supervisor && supervisor->hostRunsNow();
    });
    attachWebView(port);
  };
  events.willQuitForUpdate = [this] { forceQuit_ = true; };
  events.restarting = [this] { hostDidEnd(true); };
  events.ended = [this] { hostDidEnd(false); };
  host_ = std::make_shared<HostSupervisor>(platform_, std::move(events));
  handlePageMessages();
}

AppDelegate::~AppDelegate() {
  // Raises no more events into this delegate from the background queue.
  host_->stop();
}

void AppDelegate::prepareToQuit() {
  forceQuit_ = true;
  pageEvent(PageEvent::Quit);
  // The backend may terminate a little later; a host that ends meanwhile is not started again.
  host_->stop();
}

void AppDelegate::quit() {
  prepareToQuit();
  platform_.terminate();
}

void AppDelegate::hostGone() {
  // Quit then needs no answer from a host that is not there, and the old page causes nothing.
  control_->setHost(0, host_->token());
  page_->hostGone();
}

// ---- Start-up and lifecycle -------------------------------------------------------------------

std::filesystem::path AppDelegate::dataRoot() const { return platform_.dataRoot(); }

std::optional<std::string> AppDelegate::readStoredLanguage() const {
  return shell::readStoredLanguage(dataRoot());
}

void AppDelegate::applicationWillFinishLaunching() {
  // Each would end the process on the spot and leave the host running. A signal that cannot be
  // watched keeps that action: the application runs on without it.
  for (const int number : kQuitSignals) {
    if (auto watch =
            platform_.watchSignal(number, [platform = &platform_] { platform->terminate(); }))
      quitSignals_.push_back(std::move(watch));
  }
  // A click on a notification that launches the application is told to the delegate in place
  // by then. Without a bundle there is no notification center; the permission comes later.
  if (platform_.bundleIdentifier()) {
    // Shown in front too: "game is ready" arrives while the user looks at the window.
    platform_.receiveNotificationResponses(NotificationPresentation{true, true});
  }
}

void AppDelegate::applicationDidFinishLaunching() {
  // The system may make the application active only after it has launched; until then it could
  // hand nothing over. The wait is bounded: an application started in the background never is.
  if (platform_.bundleIdentifier() &&
      activationRule(platform_.systemVersion()) == ActivationRule::Cooperative &&
      !platform_.isActive()) {
    waitingToBeActive_ = true;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    platform_.dispatchMainAfter(kHandOverWait, [weak] {
      if (auto self = weak.lock()) self->finishLaunching();
    });
    return;
  }
  finishLaunching();
}

void AppDelegate::applicationDidBecomeActive() {
  if (waitingToBeActive_) finishLaunching();
}

void AppDelegate::finishLaunching() {
  if (launched_ || forceQuit_) return;
  launched_ = true;
  waitingToBeActive_ = false;
  if (auto bundleId = platform_.bundleIdentifier()) {
    const bool cooperative =
        activationRule(platform_.systemVersion()) == ActivationRule::Cooperative;
    // This copy is the one the user just started, so the active one (or as near as it gets):
    // it hands the activation over before the first copy asks for it. Earlier releases let this
    // copy activate the first once it has come forward, whatever the first copy's own request
    // achieved.
    const auto firstCopy =
        platform_.forwardToRunningCopy(*bundleId, [this, cooperative](int64_t processId) {
          if (cooperative) platform_.yieldActivation(processId);
        });
    if (firstCopy) {
      if (!cooperative) platform_.activateRunningCopy(*firstCopy);
      platform_.terminate();
      return;
    }
  }

  if (!host_->createToken()) {
    // A predictable token would let any local process drive the host: never start without one.
    showStartupError("Could not create a secure connection token.");
    return;
  }

  // This is the one running copy: what a write of its files left half done is no one's now.
  for (const auto file : {kSeasonFile, kTrayHintFile}) removeStaleTemporaryFiles(dataRoot(), file);

  control_->setCurrentGameDirectory((dataRoot() / "game").string());
  control_->setCurrentLanguage(readStoredLanguage().value_or("en-GB"));

  platform_.setMainMenu({
      MenuDescription{"", {{"Quit Virelo", MenuAction::Exit, "q"}}},
      MenuDescription{"Edit",
                      {{"Undo", MenuAction::Undo, "z"},
                       {"Redo", MenuAction::Redo, "Z"},
                       MenuItemDescription::separatorItem(),
                       {"Cut", MenuAction::Cut, "x"},
                       {"Copy", MenuAction::Copy, "c"},
                       {"Paste", MenuAction::Paste, "v"},
                       {"Select All", MenuAction::SelectAll, "a"}}},
  });

  showLauncherWindow();
  activateApplication();

  installMouseMonitor();

  // The start holds the supervisor, not the delegate: the delegate, with the window and web view,
  // ends on the main thread, and a stopped supervisor touches neither it nor the platform.
  platform_.dispatchBackground([host = host_] { host->bootHost(); });

  std::weak_ptr<AppDelegate> weak = weak_from_this();

  // Neither the tray item nor the engine is in the splash's first frame, and both hold the main
  // thread for a while: they come after it. The engine's start then overlaps the host's. So does
  // the question to the notification service: nothing is notified before the page is up, and on
  // Linux asking may mean a session bus connection, or processes started to find one.
  auto afterSplash = [weak] {
    if (auto self = weak.lock()) {
      self->requestNotificationPermissionIfBundled();
      self->setupTrayIcon();
      self->warmUpWebView();
    }
  };
  if (window_) window_->afterFirstFrame(std::move(afterSplash));
  else afterSplash();
}

void AppDelegate::showLauncherWindow() {
  WindowDescription description;
  description.contentRect = launcherWindowFrame(platform_.mainScreenVisibleFrame());
  description.title = kLauncherTitle;
  description.minSize = kLauncherMinSize;
  description.backgroundColor = kBackgroundColor;
  // The page draws its own title bar and window buttons.
  description.decorated = false;
  description.resizable = true;
  description.mac.styleMask = WindowStyleTitled | WindowStyleClosable | WindowStyleMiniaturizable |
                              WindowStyleResizable | WindowStyleFullSizeContentView;
  description.mac.titleVisible = false;
  description.mac.titlebarTransparent = true;
  description.mac.movableByWindowBackground = false;
  description.mac.standardButtonsHidden = true;
  window_ = platform_.createWindow(description);
  if (!window_) return;
  const Rect bounds = window_->contentBounds().value_or(Rect{{0, 0}, description.contentRect.size});
  splashView_ = buildSplashView(bounds);
  showWindow();
}

void AppDelegate::showWindow() {
  window_->show();
  // Where activation is a request, the system may refuse the one that follows (a status item's
  // menu is no reason for it), and the window would come up behind the front application's.
  if (activationRule(platform_.systemVersion()) == ActivationRule::Cooperative)
    window_->orderFrontRegardless();
}

void AppDelegate::installMouseMonitor() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  mouseMonitor_ = platform_.addLocalMouseDownMonitor([weak](EventRef event) {
    if (auto self = weak.lock()) self->lastMouseDownEvent_ = std::move(event);
  });
}

bool AppDelegate::applicationShouldHandleReopen(bool /*hasVisibleWindows*/) {
  bringToFront();
  return true;
}

// As a reopen does (a click on the Dock icon), whether the window was hidden or not.
void AppDelegate::laterCopyAskedToComeForward() { bringToFront(); }

void AppDelegate::activateApplication() {
  switch (activationRule(platform_.systemVersion())) {
    case ActivationRule::Forced: platform_.activateIgnoringOtherApps(); break;
    case ActivationRule::Cooperative: platform_.activate(); break;
  }
}

void AppDelegate::applicationWillTerminate() {
  // Nothing of the main loop may run from here on: a later copy started now waits for the lock
  // rather than for an answer that never comes.
  platform_.stopServingLaterCopies();
  launched_ = true;  // a launch still waiting for activation never happens
  pageEvent(PageEvent::Quit);
  mouseMonitor_.reset();
  host_->stop();
}

void AppDelegate::requestNotificationPermissionIfBundled() {
  if (!platform_.bundleIdentifier()) return;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  Platform* platform = &platform_;
  platform_.requestNotificationAuthorization([weak, platform](bool granted) {
    platform->dispatchMain([weak, granted] {
      if (auto self = weak.lock()) self->notificationsAuthorized_ = granted;
    });
  });
}

// ---- Host supervision ---------------------------------------------------------------------------

void AppDelegate::bootHostAndLoadUi() { host_->bootHost(); }

void AppDelegate::hostDidEnd(bool restarting) {
  // The life cycle first: the page's discard may end its content process, and that end belongs
  // to the host's.
  pageEvent(PageEvent::HostEnded);
  hostGone();
  if (!restarting)
    showStartupError(ShellStrings::localized(control_->currentLanguage()).hostStopped);
}

void AppDelegate::showStartupError(const std::string& message) {
  Platform* platform = &platform_;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  platform_.dispatchMain([platform, weak, message] {
    // AppKit shows the alert where the application's windows are: hidden or inactive, behind
    // other applications' windows, where nobody waits for it. GTK's dialog presents itself.
    if (platform->systemVersion().family == SystemVersion::Family::MacOS) {
      platform->unhideApplication();
      if (auto self = weak.lock()) self->activateApplication();
    }
    AlertDescription alert{AlertStyle::Warning, kLauncherTitle, message, {"Close"}};
    platform->showAlert(alert, [platform, weak] { quitFromMainQueue(platform, weak); });
  });
}

// ---- Host control client ------------------------------------------------------------------------

void AppDelegate::fetchHostStatus(
    std::function<void(std::optional<HostStatusResponse>)> completion) {
  control_->fetchHostStatus(std::move(completion));
}

void AppDelegate::handleExitAction() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  fetchHostStatus([weak](std::optional<HostStatusResponse> status) {
    auto self = weak.lock();
    if (!self) return;
    if (status && status->gameRunning) {
      self->bringToFront();
      self->page_->postToPage(kEventConfirmClose);
    } else {
      self->quit();
    }
  });
}

void AppDelegate::killGamesAndQuit() {
  // The quit is certain from here: a page that fails meanwhile is not brought back.
  pageEvent(PageEvent::Quit);
  Platform* platform = &platform_;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  if (!control_->killGames([platform, weak] { quitFromMainQueue(platform, weak); })) quit();
}

// ---- Web view -------------------------------------------------------------------------------------

void AppDelegate::warmUpWebView() {
  if (window_ && page_->warmUp(*window_, splashView_.get())) pageEvent(PageEvent::WarmUpStarted);
}

void AppDelegate::attachWebView(int64_t port) {
  page_->setHostPort(port);
  if (window_) page_->attach(*window_, splashView_.get(), port, host_->token());
  pageEvent(PageEvent::HostNamed);
  armCommitDeadline();
}

void AppDelegate::armCommitDeadline() {
  if (!page_->webView()) return;
  runAfter(kPageCommitTimeout, &AppDelegate::loadGeneration_, [](AppDelegate& self) {
    if (self.lifecycle_.state() != PageState::Loading) return;
    // Told before the stop, whose own failure then reads as a cancelled load.
    self.pageEvent(PageEvent::TimedOut);
    if (WebView* view = self.page_->webView()) view->stopLoading();
  });
}

void AppDelegate::runAfter(std::chrono::milliseconds delay, unsigned AppDelegate::*generation,
                           std::function<void(AppDelegate&)> work) {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  platform_.dispatchMainAfter(
      delay, [weak, generation, work = std::move(work), expected = ++(this->*generation)] {
        if (auto self = weak.lock(); self && self.get()->*generation == expected) work(*self);
      });
}

void AppDelegate::pageEventAfter(std::chrono::milliseconds delay,
                                 unsigned AppDelegate::*generation, PageEvent event) {
  runAfter(delay, generation, [event](AppDelegate& self) { self.pageEvent(event); });
}

void AppDelegate::forgetUnresponsiveness() {
  unresponsive_ = false;
  ++unresponsiveGeneration_;
}

void AppDelegate::webViewDidCommitNavigation(const std::optional<std::string>& url) {
  page_->didCommitNavigation(url);
  // Only the current host's page counts: the warm-up document and an old host's page do not.
  const bool hostPage = url && page_->isHostPage(*url) && page_->pageIsLive();
  pageEvent(hostPage ? PageEvent::HostCommit : PageEvent::BlankCommit);
  if (lifecycle_.state() == PageState::Committed)
    pageEventAfter(kPageShowAfterCommit, &AppDelegate::commitGeneration_, PageEvent::ShowDue);
}

void AppDelegate::postToPage(const nlohmann::json& event) { page_->postToPage(event); }

void AppDelegate::webViewDidFinishNavigation() {
  // A load of the old page that ends after its host did reveals nothing: the splash stays.
  pageEvent(page_->pageIsLive() ? PageEvent::HostFinish : PageEvent::BlankFinish);
}

void AppDelegate::webViewDidFailNavigation(const LoadFailure& failure) {
  const FailedAddress address = !failure.url               ? FailedAddress::None
                                : page_->isStartPage(*failure.url) ? FailedAddress::HostPage
                                                                   : FailedAddress::Other;
  const LoadFailureKind kind = classifyLoadFailure(failure, address);
  // A load the shell replaced, or one its navigation policy stopped, is no failure; nor is one
  // of the warm-up document or of an old host's page.
  if (kind == LoadFailureKind::Cancelled) return;
  if (failure.url && !page_->isHostPage(*failure.url)) return;
  pageEvent(kind == LoadFailureKind::TimedOut ? PageEvent::TimedOut
            : failure.committed               ? PageEvent::FailedAfterCommit
                                              : PageEvent::FailedBeforeCommit);
}

void AppDelegate::webContentProcessDidTerminate(WebProcessEnd reason) {
  constexpr const char* kReasons[] = {"no reason given", "crashed", "exceeded its memory limit",
                                      "ended through the engine's API"};
  std::fprintf(stderr, "Virelo: the page's content process ended (%s)\n",
               kReasons[static_cast<size_t>(reason)]);
  // The next process starts answering afresh.
  forgetUnresponsiveness();
  pageEvent(PageEvent::ProcessEnded);
}

void AppDelegate::webContentProcessResponsivenessChanged(bool responsive) {
  if (responsive) {
    forgetUnresponsiveness();
    return;
  }
  if (unresponsive_) return;
  unresponsive_ = true;
  pageEventAfter(kPageUnresponsiveLimit, &AppDelegate::unresponsiveGeneration_,
                 PageEvent::Unresponsive);
}

void AppDelegate::pageEvent(PageEvent event) {
  const unsigned reactions = lifecycle_.handle(event, platform_.monotonicNow());
  if (reactions & kCancelRetry) ++retryGeneration_;
  if (reactions & kShowSplash) showSplash();
  if (reactions & kSilencePage) page_->awaitNewPage();
  if (reactions & kEndProcess) {
    std::fprintf(stderr, "Virelo: the page's content process stopped answering; it is ended\n");
    forgetUnresponsiveness();
    if (WebView* view = page_->webView()) view->endContentProcess();
  }
  if (reactions & (kRecover | kLoadAgain)) {
    page_->reloadStartPage();
    armCommitDeadline();
  }
  if (reactions & kRetryLoad)
    pageEventAfter(lifecycle_.retryDelay(), &AppDelegate::retryGeneration_, PageEvent::RetryDue);
  if (reactions & kRevealPage) revealPage();
  if (reactions & kGiveUp)
    showStartupError(ShellStrings::localized(control_->currentLanguage()).pageFailed);
}

void AppDelegate::revealPage() {
  if (WebView* view = page_->webView()) view->setHidden(false);
  // A web view takes no focus by itself: without this, keys go to the window until a click.
  focusPage();
  fadeOutSplash();
  fetchHostStatus([](std::optional<HostStatusResponse>) {});
}

// ---- Page messages and navigation -------------------------------------------------------------

// A string never has fewer UTF-8 bytes than UTF-16 units: over the bound in units is over it in
// bytes.
bool AppDelegate::acceptsPageMessageLength(size_t utf16Units) {
  return utf16Units <= kMaxPageMessageBytes;
}

void AppDelegate::didReceiveScriptMessage(const ScriptMessage& message) {
  page_->didReceiveScriptMessage(message);
}

// The page's requests; each handler gets the message's own object.
void AppDelegate::handlePageMessages() {
  page_->handle("window:minimize", [this](const nlohmann::json&) {
    if (window_) window_->iconify();
  });
  page_->handle("window:maximize", [this](const nlohmann::json&) {
    if (window_) window_->zoom();
  });
  page_->handle("window:close", [this](const nlohmann::json&) { hideToMenuBar(); });
  page_->handle("window:close-confirmed", [this](const nlohmann::json&) { killGamesAndQuit(); });
  page_->handle("window:drag", [this](const nlohmann::json&) { startWindowDrag(); });
  page_->handle("pick-folder", [this](const nlohmann::json&) { pickGameFolder(); });
  page_->handle("open-game-folder", [this](const nlohmann::json&) { openGameFolder(); });
  page_->handle("season", [this](const nlohmann::json& json) {
    const auto it = json.find("season");
    const std::string season =
        it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
    const std::string trimmed = trimWhitespaceAndNewlines(season);
    if (trimmed.size() <= kMaxSeasonBytes) saveSeason(trimmed);
  });
  page_->handle("music", [this](const nlohmann::json& json) {
    const auto it = json.find("on");
    const bool on = it != json.end() && it->is_boolean() && it->get<bool>();
    menu_->setMusicChecked(on);
  });
  page_->handle(kHostCheckMessage, [this](const nlohmann::json&) {
    // Asked of the system now: a host whose end is on its way here is not confirmed.
    if (host_->hostRunsNow()) page_->confirmHost();
  });
  page_->handle("game:ready", [this](const nlohmann::json&) {
    // The page may send it in a loop. (The first-hide hint needs no limit: it comes once.)
    if (readyNotifications_.admit(platform_.monotonicNow()))
      postNotification(kProductName, ShellStrings::localized(control_->currentLanguage()).ready);
  });
}

void AppDelegate::startWindowDrag() {
  // The page's message comes after the press, maybe after the release: a drag from a released
  // button would move the window to where an old press grabbed it. The drag wants the press
  // itself (AppKit: "the original mouse-down event"), whatever event is handled now.
  if (!window_ || !platform_.isLeftMouseButtonDown() || !lastMouseDownEvent_) return;
  if (window_->ownsEvent(*lastMouseDownEvent_)) window_->performWindowDrag(*lastMouseDownEvent_);
}

NavigationPolicy AppDelegate::decidePolicyForNavigationAction(const NavigationAction& action) {
  return page_->decidePolicyForNavigationAction(action);
}

// A host's page refused here fails its load (the engine reports it), and is asked for again.
NavigationPolicy AppDelegate::decidePolicyForNavigationResponse(
    const NavigationResponse& response) {
  return shell::decidePolicyForNavigationResponse(response);
}

void AppDelegate::createWebViewForNavigationAction(const NavigationAction& action) {
  page_->createWebViewForNavigationAction(action);
}

// ---- Menu bar item and window visibility ---------------------------------------------------------

void AppDelegate::setupTrayIcon() {
  // The watch goes with the menu, and the menu with this delegate.
  menu_->setupTrayIcon(control_->currentLanguage(), dataRoot() / kSettingsFile,
                       [this] { menuWillOpen(); });
}

void AppDelegate::refreshLocalizedMenuTitles() {
  menu_->refreshLocalizedMenuTitles(control_->currentLanguage());
}

void AppDelegate::statusItemHostChanged(bool present) { menu_->setHostPresent(present); }

void AppDelegate::menuWillOpen() {
  if (auto language = readStoredLanguage()) control_->setCurrentLanguage(*language);
  refreshLocalizedMenuTitles();
}

void AppDelegate::performMenuAction(MenuAction action) {
  switch (action) {
    case MenuAction::Open: handleOpenAction(); break;
    case MenuAction::Music: handleMusicAction(); break;
    case MenuAction::Folder: handleFolderAction(); break;
    case MenuAction::Website: handleWebsiteAction(); break;
    case MenuAction::Exit: handleExitAction(); break;
    default: break;  // edit actions never reach the core
  }
}

void AppDelegate::handleOpenAction() { bringToFront(); }

void AppDelegate::didReceiveNotificationResponse(NotificationResponse response) {
  // Both notifications (the first-hide hint and "game is ready") are about the window; a
  // dismissal, or an action the shell never offers, leaves it as it is.
  if (response == NotificationResponse::Opened) bringToFront();
}

void AppDelegate::handleMusicAction() { page_->postToPage(kEventToggleMute); }
void AppDelegate::handleFolderAction() { openGameFolder(); }

void AppDelegate::handleWebsiteAction() {
  const std::string& site = control_->currentSiteUrl();
  if (isHttpsUrl(site)) platform_.openURL(site);
}

void AppDelegate::hideToMenuBar() {
  if (closeOutcome(false, menu_->hostPresent()) == CloseOutcome::Minimise) {
    // Nowhere to come back from: minimised, the page hears of it from windowDidMiniaturize, and
    // no hint points at an icon that is not there.
    if (window_ && !window_->isIconified()) window_->iconify();
    return;
  }
  if (window_) window_->hide();
  page_->postToPage(kEventWindowHidden);
  const auto root = dataRoot();
  const auto marker = root / kTrayHintFile;
  std::error_code ec;
  if (std::filesystem::exists(marker, ec)) return;
  const ShellStrings strings = ShellStrings::localized(control_->currentLanguage());
  const bool inTray = platform_.statusItemPlace() == Platform::StatusItemPlace::SystemTray;
  postNotification(strings.hintTitle, inTray ? strings.hintBodySystemTray : strings.hintBody);
  std::filesystem::create_directories(root, ec);
  writeFileAtomically(platform_, marker, "shown");
}

void AppDelegate::bringToFront() {
  // A hidden application (Hide from the Dock) keeps its window hidden however it is ordered
  // front, and from macOS 14 on the activation that would unhide it may be refused.
  platform_.unhideApplication();
  if (window_) {
    if (window_->isIconified()) window_->restore();
    showWindow();
  }
  activateApplication();
  page_->postToPage(kEventWindowShown);
}

bool AppDelegate::windowShouldClose() {
  if (closeOutcome(forceQuit_, menu_->hostPresent()) == CloseOutcome::Close) return true;
  hideToMenuBar();
  return false;
}

void AppDelegate::windowDidBecomeKey() {
  // The window's focus may have moved off the page meanwhile (AppKit gives it back to the
  // window when it is ordered out and in again).
  focusPage();
  page_->postToPage(kEventWindowFocus);
  page_->postToPage(kEventWindowShown);
}

void AppDelegate::focusPage() {
  if (lifecycle_.state() != PageState::Shown) return;
  if (WebView* view = page_->webView()) view->focus();
}

void AppDelegate::windowDidMiniaturize() { page_->postToPage(kEventWindowHidden); }
void AppDelegate::windowDidDeminiaturize() { page_->postToPage(kEventWindowShown); }

// ---- Splash ------------------------------------------------------------------------------------------

std::unique_ptr<SplashView> AppDelegate::buildSplashView(const Rect& frame) {
  if (!window_) return nullptr;
  SplashDescription description;
  description.frame = frame;
  description.backgroundColor = kBackgroundColor;
  description.logo = platform_.resourcePath("virelo-logo", "png");
  description.logoSize = {120, 120};
  description.spacing = 16;
  description.labelText = ShellStrings::localized(control_->currentLanguage()).loading + "...";
  description.labelColor = Color{0.85, 0.85, 0.85, 1.0};
  description.labelFontSize = 13;
  description.darkAppearance = true;  // near-black in either mode
  auto splash = platform_.buildSplashView(*window_, description);
  return splash;
}

void AppDelegate::fadeOutSplash() {
  if (!splashView_) return;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  splashView_->fadeOut(0.2, [weak, shown = splashShown_] {
    // A splash shown again while it faded stays.
    if (auto self = weak.lock(); self && self->splashView_ && self->splashShown_ == shown)
      self->splashView_->setHidden(true);
  });
}

void AppDelegate::showSplash() {
  if (!splashView_) return;
  ++splashShown_;
  splashView_->show();
}

// ---- Game folder, season, notifications ------------------------------------------------------------

void AppDelegate::pickGameFolder() {
  if (!window_) return;
  FolderPickerDescription picker;
  picker.title = "Select the game folder";
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  platform_.beginFolderPicker(*window_, picker, [weak](FolderPickerAnswer answer) {
    // Cancelled, or an item that is no local folder (a URL of another kind, a path that could
    // not be told): the page is not told.
    if (!answer.confirmed || !answer.path || !std::filesystem::path(*answer.path).is_absolute())
      return;
    if (auto self = weak.lock())
      self->postToPage(nlohmann::json{{"type", kEventFolderPicked}, {"path", *answer.path}});
  });
}

void AppDelegate::openGameFolder() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  fetchHostStatus([weak](std::optional<HostStatusResponse> status) {
    auto self = weak.lock();
    if (!self) return;
    const std::filesystem::path folder =
        status ? status->gameDirectory : self->control_->currentGameDirectory();
    // A relative path would be resolved against whatever the shell's working folder is, and an
    // empty one names nothing: only an absolute path names the game folder.
    if (!folder.is_absolute() || isApplicationBundle(folder)) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Judged on the resolved path, which is also what is shown, so a link cannot lead elsewhere.
    const auto resolved = std::filesystem::canonical(folder, ec);
    if (ec || !std::filesystem::is_directory(resolved, ec) || isApplicationBundle(resolved)) return;
    self->platform_.openFolder(resolved);
  });
}

void AppDelegate::saveSeason(const std::string& season) {
  const auto root = dataRoot();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (!season.empty()) writeFileAtomically(platform_, root / kSeasonFile, season);
  else std::filesystem::remove(root / kSeasonFile, ec);
}

void AppDelegate::postNotification(const std::string& title, const std::string& body) {
  if (!notificationsAuthorized_) return;
  if (!platform_.bundleIdentifier()) return;
  if (title.size() > kMaxNotificationTitleBytes || body.size() > kMaxNotificationBodyBytes) return;
  uint8_t bytes[16];
  if (!platform_.secureRandomBytes(bytes, sizeof bytes)) return;
  bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3F) | 0x80;  // RFC 4122 variant
  char uuid[37];
  std::snprintf(uuid, sizeof uuid,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  platform_.addNotification(uuid, title, body);
}

int runApplication(Platform& platform) {
  auto delegate = std::make_shared<AppDelegate>(platform);
  return platform.runEventLoop(*delegate);
}

}  // namespace virelo::shell
