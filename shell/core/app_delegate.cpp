#include "app_delegate.h"

#include <unistd.h>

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
#include "window_frame.h"

namespace virelo::shell {
namespace {

constexpr Color kBackgroundColor{0.043, 0.043, 0.051, 1.0};
constexpr const char* kLauncherTitle = "Virelo Launcher";
constexpr const char* kProductName = "Virelo";
constexpr const char* kMessageHandlerName = "virelo";

nlohmann::json shellEvent(const char* type) { return nlohmann::json{{"type", type}}; }

std::string lowercaseAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A folder named "*.app" (any letter case) is an application bundle, which opening would start:
// never shown as the game folder. The same rule on every platform, so hosts behave alike.
bool isApplicationBundle(const std::filesystem::path& folder) {
  std::filesystem::path name = folder.lexically_normal();
  if (!name.has_filename()) name = name.parent_path();  // a trailing slash
  return lowercaseAscii(name.extension().string()) == ".app";
}

// Sets forceQuit (when the delegate is still there) and asks the application to terminate.
void quitFromMainQueue(Platform* platform, std::weak_ptr<AppDelegate> weak) {
  if (auto self = weak.lock()) self->forceQuit = true;
  platform->terminate();
}

}  // namespace

AppDelegate::AppDelegate(Platform& platform)
    : currentSiteUrl(kDefaultSiteUrl), platform_(platform), http_(std::make_unique<HttpClient>()) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::quit() {
  forceQuit = true;
  platform_.terminate();
}

// ---- Start-up and lifecycle -------------------------------------------------------------------

std::filesystem::path AppDelegate::dataRoot() const { return platform_.dataRoot(); }

std::optional<std::string> AppDelegate::readStoredLanguage() const {
  return shell::readStoredLanguage(dataRoot());
}

void AppDelegate::applicationDidFinishLaunching() {
  if (auto bundleId = platform_.bundleIdentifier()) {
    auto pids = platform_.runningApplicationPids(*bundleId);
    std::erase(pids, static_cast<int64_t>(getpid()));
    if (!pids.empty()) {
      platform_.activateApplication(pids.front());
      platform_.terminate();
      return;
    }
  }

  uint8_t random[32];
  if (!platform_.secureRandomBytes(random, sizeof random)) {
    // A predictable token would let any local process drive the host: never start without one.
    showStartupError("Could not create a secure connection token.");
    return;
  }
  connectionToken = hexToken(random);

  currentGameDirectory = (dataRoot() / "game").string();
  currentLanguage = readStoredLanguage().value_or("en-GB");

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

  setupTrayIcon();

  WindowDescription description;
  description.contentRect = launcherWindowFrame(platform_.mainScreenVisibleFrame());
  description.styleMask = WindowStyleTitled | WindowStyleClosable | WindowStyleMiniaturizable |
                          WindowStyleResizable | WindowStyleFullSizeContentView;
  description.title = kLauncherTitle;
  description.titleVisible = false;
  description.titlebarTransparent = true;
  description.movableByWindowBackground = false;
  description.minSize = kLauncherMinSize;
  description.backgroundColor = kBackgroundColor;
  description.standardButtonsHidden = true;
  window = platform_.createWindow(description);

  if (window) {
    const Rect bounds =
        window->contentBounds().value_or(Rect{{0, 0}, description.contentRect.size});
    splashView = buildSplashView(bounds);
    window->makeKeyAndOrderFront();
  }
  platform_.activateIgnoringOtherApps();

  requestNotificationPermissionIfBundled();

  std::weak_ptr<AppDelegate> weak = weak_from_this();
  mouseMonitor = platform_.addLocalMouseDownMonitor([weak](EventRef event) {
    if (auto self = weak.lock()) self->lastMouseDownEvent = std::move(event);
  });

  platform_.dispatchBackground([weak] {
    if (auto self = weak.lock()) self->bootHostAndLoadUi();
  });
}

bool AppDelegate::applicationShouldHandleReopen(bool /*hasVisibleWindows*/) {
  bringToFront();
  return true;
}

void AppDelegate::applicationWillTerminate() {
  mouseMonitor.reset();
  if (hostStdinPipe) {
    hostStdinPipe->close();
    hostStdinPipe.reset();
  }
  if (hostProcess) {
    if (hostProcess->isRunning()) hostProcess->terminate();
    hostProcess.reset();
  }
}

void AppDelegate::requestNotificationPermissionIfBundled() {
  if (!platform_.bundleIdentifier()) return;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  Platform* platform = &platform_;
  platform_.requestNotificationAuthorization([weak, platform](bool granted) {
    platform->dispatchMain([weak, granted] {
      if (auto self = weak.lock()) self->notificationsAuthorized = granted;
    });
  });
}

// ---- Host supervision ---------------------------------------------------------------------------

std::optional<std::filesystem::path> AppDelegate::locateHostBinary() const {
  for (const auto& folder : platform_.hostBinaryFolders())
    for (const char* name : {"VireloHost-x64", "VireloHost"})
      if (isExecutableFile(folder / name)) return folder / name;
  for (const auto& candidate : hostBinaryCandidates(platform_.bundlePath()))
    if (isExecutableFile(candidate)) return candidate;
  return std::nullopt;
}

bool AppDelegate::checkForMacUpdateIfBundled(const std::filesystem::path& hostBinary) {
  std::filesystem::path bundle = platform_.bundlePath();
  if (!bundle.has_filename()) bundle = bundle.parent_path();  // a trailing slash
  if (lowercaseAscii(bundle.extension().string()) != ".app") return false;

  // A run past its bounds has been ended and counts as one that staged nothing.
  const auto output = runAndCollectOutput(hostBinary, {"--check-update"}, updateCheckTimeoutSeconds);
  if (!output || !isValidUtf8(*output)) return false;
  for (const auto& line : splitLines(*output)) {
    const auto staged = parseStagedUpdate(line);
    if (!staged) continue;
    launchDetached(hostBinary,
                   {"--apply-update", std::to_string(getpid()), *staged, bundle.string()});
    Platform* platform = &platform_;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    platform_.dispatchMain([platform, weak] { quitFromMainQueue(platform, weak); });
    return true;
  }
  return false;
}

void AppDelegate::bootHostAndLoadUi() {
  const auto host = locateHostBinary();
  if (!host) {
    showStartupError("VireloHost helper was not found inside Virelo.app.");
    return;
  }
  if (checkForMacUpdateIfBundled(*host)) return;

  LaunchError error;
  auto run = launchService(*host, &error);
  if (!run) {
    showStartupError("Could not start VireloHost: " + error.description);
    return;
  }
  // A failed write (the host is already gone) is no error of its own: the port wait then sees
  // the end of the output and the alert comes at once.
  run->stdinPipe->write(connectionToken + "\n");
  const int64_t port = waitForHostPort(run->stdoutRead.get(), hostPortTimeoutSeconds);
  if (port > 0) drainInBackground(std::move(run->stdoutRead));
  run->stdoutRead.reset();

  // Process, pipe and port reach the state record together, in one main-queue step, once this
  // queue no longer touches them.
  auto handover = std::make_shared<ServiceRun>(std::move(*run));
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  platform_.dispatchMain([weak, handover, port] {
    auto self = weak.lock();
    if (!self) {
      handover->stdinPipe->close();
      handover->process->terminate();
      return;
    }
    self->hostProcess = std::move(handover->process);
    self->hostStdinPipe = std::move(handover->stdinPipe);
    if (port > 0) {
      self->hostPort = port;
      self->watchHostExit();
      self->attachWebView(port);
    } else {
      self->showStartupError("VireloHost did not report a listening port in time.");
    }
  });
}

// A host that ends while the shell runs leaves a page that can do nothing: the user is told, and
// closing the alert quits. An end the shell's own quit caused is no news.
void AppDelegate::watchHostExit() {
  if (!hostProcess) return;
  Platform* platform = &platform_;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  const HostProcess* watched = hostProcess.get();
  hostProcess->setExitHandler([platform, weak, watched] {
    platform->dispatchMain([weak, watched] {
      auto self = weak.lock();
      if (!self || self->forceQuit || self->hostProcess.get() != watched) return;
      self->showStartupError(ShellStrings::localized(self->currentLanguage).hostStopped);
    });
  });
}

void AppDelegate::showStartupError(const std::string& message) {
  Platform* platform = &platform_;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  platform_.dispatchMain([platform, weak, message] {
    AlertDescription alert{AlertStyle::Warning, kLauncherTitle, message, {"Close"}};
    platform->showAlert(alert, [platform, weak] { quitFromMainQueue(platform, weak); });
  });
}

// ---- Host control client ------------------------------------------------------------------------

void AppDelegate::fetchHostStatus(
    std::function<void(std::optional<HostStatusResponse>)> completion) {
  Platform* platform = &platform_;
  if (hostPort <= 0) {
    platform_.dispatchMain([completion] { completion(std::nullopt); });
    return;
  }
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  http_->get(hostStatusUrl(hostPort, connectionToken), kStatusTimeoutSeconds,
             [platform, weak, completion](std::optional<std::string> body) {
               std::optional<HostStatusResponse> status;
               if (body) status = decodeHostStatus(*body);
               platform->dispatchMain([weak, completion, status] {
                 if (status) {
                   if (auto self = weak.lock()) {
                     self->currentGameDirectory = status->gameDirectory;
                     self->currentLanguage = status->language;
                     self->currentSiteUrl = status->siteUrl;
                   }
                 }
                 completion(status);
               });
             });
}

void AppDelegate::handleExitAction() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  fetchHostStatus([weak](std::optional<HostStatusResponse> status) {
    auto self = weak.lock();
    if (!self) return;
    if (status && status->gameRunning) {
      self->bringToFront();
      self->postToPage(shellEvent("confirm-close"));
    } else {
      self->quit();
    }
  });
}

void AppDelegate::killGamesAndQuit() {
  if (hostPort <= 0) {
    quit();
    return;
  }
  Platform* platform = &platform_;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  http_->post(hostKillGamesUrl(hostPort, connectionToken), kKillGamesTimeoutSeconds,
              [platform, weak](std::optional<std::string>) {
                platform->dispatchMain([platform, weak] { quitFromMainQueue(platform, weak); });
              });
}

// ---- Web view -------------------------------------------------------------------------------------

void AppDelegate::attachWebView(int64_t port) {
  const std::string base = hostBaseAddress(port);
  WebViewConfiguration configuration;
  configuration.mediaRequiresUserGesture = false;
  configuration.developerExtrasEnabled = false;
  configuration.messageHandlerName = kMessageHandlerName;
  configuration.userScript = pageBootstrapScript(port, connectionToken);
  configuration.drawsBackground = false;

  if (!window || !window->contentBounds()) return;
  webView = platform_.createWebView(*window, configuration, splashView.get());
  if (!webView) return;
  const std::string start = base + "/";
  if (!urlScheme(start)) return;
  webView->load(start, 60.0);
}

void AppDelegate::postToPage(const nlohmann::json& event) {
  if (!webView) return;
  const std::string script = shellEventScript(event);
  if (!script.empty()) webView->evaluateJavaScript(script);
}

void AppDelegate::webViewDidFinishNavigation() {
  if (webView) webView->setHidden(false);
  fadeOutSplash();
  fetchHostStatus([](std::optional<HostStatusResponse>) {});
}

// ---- Page messages and navigation -------------------------------------------------------------

void AppDelegate::didReceiveScriptMessage(const ScriptMessage& message) {
  if (message.name != kMessageHandlerName || !message.body) return;
  // Checked before parsing: every message is parsed on the main thread.
  if (message.body->size() > kMaxPageMessageBytes) return;
  const auto json = nlohmann::json::parse(*message.body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return;
  const auto typeIt = json.find("type");
  if (typeIt == json.end() || !typeIt->is_string()) return;
  const std::string& type = typeIt->get_ref<const std::string&>();

  if (type == "window:minimize") {
    if (window) window->miniaturize();
  } else if (type == "window:maximize") {
    if (window) window->zoom();
  } else if (type == "window:close") {
    hideToMenuBar();
  } else if (type == "window:close-confirmed") {
    killGamesAndQuit();
  } else if (type == "window:drag") {
    startWindowDrag();
  } else if (type == "pick-folder") {
    pickGameFolder();
  } else if (type == "open-game-folder") {
    openGameFolder();
  } else if (type == "season") {
    const auto it = json.find("season");
    const std::string season =
        it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
    const std::string trimmed = trimWhitespaceAndNewlines(season);
    if (trimmed.size() <= kMaxSeasonBytes) saveSeason(trimmed);
  } else if (type == "music") {
    const auto it = json.find("on");
    const bool on = it != json.end() && it->is_boolean() && it->get<bool>();
    if (musicItem) musicItem->setChecked(on);
  } else if (type == "game:ready") {
    // The page may send it in a loop. (The first-hide hint needs no limit: it comes once.)
    if (admitPageAction(lastNotification_))
      postNotification(kProductName, ShellStrings::localized(currentLanguage).ready);
  }
}

void AppDelegate::startWindowDrag() {
  if (!window) return;
  if (EventRef event = platform_.currentEvent();
      event && (event->type() == EventType::LeftMouseDown ||
                event->type() == EventType::LeftMouseDragged)) {
    window->performWindowDrag(*event);
  } else if (lastMouseDownEvent) {
    window->performWindowDrag(*lastMouseDownEvent);
  }
}

NavigationPolicy AppDelegate::decidePolicyForNavigationAction(const NavigationAction& action) {
  if (!action.url) return NavigationPolicy::Cancel;
  if (isHostAddress(*action.url, hostBaseAddress(hostPort))) return NavigationPolicy::Allow;
  if (action.linkActivated && isHttpsUrl(*action.url)) openExternalPage(*action.url);
  return NavigationPolicy::Cancel;
}

void AppDelegate::createWebViewForNavigationAction(const NavigationAction& action) {
  if (action.url && isHttpsUrl(*action.url)) openExternalPage(*action.url);
}

bool AppDelegate::admitPageAction(std::optional<std::chrono::steady_clock::time_point>& last) {
  const auto now = platform_.monotonicNow();
  if (last && now - *last < kPageActionInterval) return false;
  last = now;
  return true;
}

// A page can click links by script as fast as it likes; the browser opens at most one a second.
void AppDelegate::openExternalPage(const std::string& url) {
  if (admitPageAction(lastExternalPage_)) platform_.openURL(url);
}

// ---- Menu bar item and window visibility ---------------------------------------------------------

void AppDelegate::setupTrayIcon() {
  StatusItemDescription description;
  description.image = platform_.resourcePath("virelo-logo", "png");
  description.imageSize = {18, 18};
  description.imageIsTemplate = false;
  description.fallbackTitle = std::string(1, kProductName[0]);
  description.toolTip = kProductName;

  const ShellStrings english = ShellStrings::localized("en-gb");
  const MenuDescription menu{"",
                             {{english.open, MenuAction::Open, ""},
                              {english.music, MenuAction::Music, ""},
                              {english.gameFolder, MenuAction::Folder, ""},
                              {english.website, MenuAction::Website, ""},
                              MenuItemDescription::separatorItem(),
                              {english.exit, MenuAction::Exit, ""}}};
  statusItem = platform_.createStatusItem(description, menu);
  if (!statusItem) return;
  trayMenu = &statusItem->menu();
  openItem = &trayMenu->item(0);
  musicItem = &trayMenu->item(1);
  folderItem = &trayMenu->item(2);
  websiteItem = &trayMenu->item(3);
  exitItem = &trayMenu->item(5);
  refreshLocalizedMenuTitles();
}

void AppDelegate::refreshLocalizedMenuTitles() {
  const ShellStrings strings = ShellStrings::localized(currentLanguage);
  if (openItem) openItem->setTitle(strings.open);
  if (musicItem) musicItem->setTitle(strings.music);
  if (folderItem) folderItem->setTitle(strings.gameFolder);
  if (websiteItem) websiteItem->setTitle(strings.website);
  if (exitItem) exitItem->setTitle(strings.exit);
}

void AppDelegate::menuWillOpen() {
  if (auto language = readStoredLanguage()) currentLanguage = *language;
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
void AppDelegate::handleMusicAction() { postToPage(shellEvent("toggle-mute")); }
void AppDelegate::handleFolderAction() { openGameFolder(); }

void AppDelegate::handleWebsiteAction() {
  if (isHttpsUrl(currentSiteUrl)) platform_.openURL(currentSiteUrl);
}

void AppDelegate::hideToMenuBar() {
  if (window) window->orderOut();
  postToPage(shellEvent("window-hidden"));
  const auto root = dataRoot();
  const auto marker = root / kTrayHintFile;
  std::error_code ec;
  if (std::filesystem::exists(marker, ec)) return;
  const ShellStrings strings = ShellStrings::localized(currentLanguage);
  postNotification(strings.hintTitle, strings.hintBody);
  std::filesystem::create_directories(root, ec);
  writeFileAtomically(marker, "shown");
}

void AppDelegate::bringToFront() {
  if (window) {
    if (window->isMiniaturized()) window->deminiaturize();
    window->makeKeyAndOrderFront();
  }
  platform_.activateIgnoringOtherApps();
  postToPage(shellEvent("window-shown"));
}

bool AppDelegate::windowShouldClose() {
  if (forceQuit) return true;
  hideToMenuBar();
  return false;
}

void AppDelegate::windowDidBecomeKey() {
  postToPage(shellEvent("window-focus"));
  postToPage(shellEvent("window-shown"));
}

void AppDelegate::windowDidMiniaturize() { postToPage(shellEvent("window-hidden")); }
void AppDelegate::windowDidDeminiaturize() { postToPage(shellEvent("window-shown")); }

// ---- Splash ------------------------------------------------------------------------------------------

std::unique_ptr<SplashView> AppDelegate::buildSplashView(const Rect& frame) {
  if (!window) return nullptr;
  SplashDescription description;
  description.frame = frame;
  description.backgroundColor = kBackgroundColor;
  description.logo = platform_.resourcePath("virelo-logo", "png");
  description.logoSize = {120, 120};
  description.spacing = 16;
  description.labelText = ShellStrings::localized(currentLanguage).loading + "...";
  description.labelColor = Color{0.85, 0.85, 0.85, 1.0};
  description.labelFontSize = 13;
  auto splash = platform_.buildSplashView(*window, description);
  splashLabel = splash ? &splash->label() : nullptr;
  return splash;
}

void AppDelegate::fadeOutSplash() {
  if (!splashView) return;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  splashView->fadeOut(0.2, [weak] {
    if (auto self = weak.lock(); self && self->splashView) self->splashView->setHidden(true);
  });
}

// ---- Game folder, season, notifications ------------------------------------------------------------

void AppDelegate::pickGameFolder() {
  if (!window) return;
  FolderPickerDescription picker;
  picker.title = "Select the game folder";
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  platform_.beginFolderPicker(*window, picker, [weak](std::optional<std::string> path) {
    if (!path) return;
    if (auto self = weak.lock())
      self->postToPage(nlohmann::json{{"type", "folder-picked"}, {"path", *path}});
  });
}

void AppDelegate::openGameFolder() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  fetchHostStatus([weak](std::optional<HostStatusResponse> status) {
    auto self = weak.lock();
    if (!self) return;
    const std::filesystem::path folder =
        status ? status->gameDirectory : self->currentGameDirectory;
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
  if (!season.empty())
    writeFileAtomically(root / kSeasonFile, season);
  else
    std::filesystem::remove(root / kSeasonFile, ec);
}

void AppDelegate::postNotification(const std::string& title, const std::string& body) {
  if (!notificationsAuthorized) return;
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
