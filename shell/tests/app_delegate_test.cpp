// The application's decisions through the recording fake platform: start-up, window changes and
// shell events, what page messages and menu entries cause, texts, files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "app_delegate.h"
#include "bootstrap.h"
#include "data_files.h"
#include "fake_platform.h"
#include "shell_strings.h"
#include "window_frame.h"

namespace virelo::shell {
namespace {

using test_support::FakeEvent;
using test_support::FakePlatform;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The permission bits, as another program of the user's would see them.
mode_t permissions(const std::filesystem::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

void writeFile(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A delegate whose window and page exist, as after start-up and page load.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VIRELO_HOST_BINARY");
    delegate = std::make_shared<AppDelegate>(platform);
    platform.delegate = delegate.get();
    delegate->showLauncherWindow();
    delegate->attachWebView(80);
    delegate->setupTrayIcon();
    platform.calls.clear();
  }

  // Through the permission request, whose answer arrives on the main queue.
  void setNotificationsAuthorized(bool granted) {
    platform.grantNotifications = granted;
    delegate->requestNotificationPermissionIfBundled();
    ASSERT_TRUE(
        platform.runMainUntil([&] { return delegate->notificationsAuthorized() == granted; }));
    platform.joinBackground();
    platform.drainMain();
  }

  void message(const std::string& body) {
    delegate->didReceiveScriptMessage(ScriptMessage{"virelo", body});
  }

  FakePlatform platform;
  std::shared_ptr<AppDelegate> delegate;
};

// ---- Start-up ---------------------------------------------------------------------------------

TEST(StartUp, BuildsEverythingAndQueuesTheHostStart) {
  unsetenv("VIRELO_HOST_BINARY");
  FakePlatform platform;
  platform.resources["virelo-logo.png"] = "/res/virelo-logo.png";
  writeFile(platform.dataRootPath / "settings.json", R"({"Language":"de"})");
  auto delegate = std::make_shared<AppDelegate>(platform);
  platform.runEventLoop(*delegate);

  const auto& token = delegate->hostSupervisor().token();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(delegate->hostControl().currentGameDirectory(),
            (platform.dataRootPath / "game").string());
  EXPECT_EQ(delegate->hostControl().currentLanguage(), "de");
  EXPECT_EQ(delegate->hostControl().currentSiteUrl(), kDefaultSiteUrl);

  ASSERT_EQ(platform.mainMenus.size(), 1u);
  const auto& menus = platform.mainMenus[0];
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(menus[0].items[0].title, "Quit Virelo");
  EXPECT_EQ(menus[0].items[0].action, MenuAction::Exit);
  EXPECT_EQ(menus[0].items[0].keyEquivalent, "q");
  EXPECT_EQ(menus[1].title, "Edit");
  Strings edit;
  for (const auto& i : menus[1].items)
    edit.push_back(i.separator ? "-" : i.title + ":" + i.keyEquivalent);
  EXPECT_EQ(edit, (Strings{"Undo:z", "Redo:Z", "-", "Cut:x", "Copy:c", "Paste:v", "Select All:a"}));

  ASSERT_TRUE(platform.statusItem);
  EXPECT_EQ(platform.statusItem->description.image, std::filesystem::path("/res/virelo-logo.png"));
  EXPECT_EQ(platform.statusItem->description.fallbackTitle, "V");
  EXPECT_EQ(platform.statusItem->description.toolTip, "Virelo");
  Strings titles;
  for (const auto& i : platform.statusItem->fakeMenu.items)
    titles.push_back(i->description.separator ? "-" : i->title);
  EXPECT_EQ(titles, (Strings{"Virelo öffnen", "Musik", "Spielordner öffnen", "Zu virelo.app", "-",
                             "Beenden"}));

  ASSERT_TRUE(platform.window);
  const auto& w = platform.window->description;
  EXPECT_EQ(w.mac.styleMask, 0x800Fu);
  EXPECT_TRUE(!w.decorated && w.resizable);
  EXPECT_EQ(w.title, "Virelo Launcher");
  EXPECT_EQ(w.minSize, (Size{1024, 640}));
  EXPECT_EQ(w.backgroundColor, (Color{0.043, 0.043, 0.051, 1.0}));
  EXPECT_EQ(w.contentRect, (Rect{{240, 108}, {1440, 864}}));
  EXPECT_TRUE(w.mac.standardButtonsHidden && w.mac.titlebarTransparent && !w.mac.titleVisible &&
              !w.mac.movableByWindowBackground);
  ASSERT_TRUE(platform.splash);
  EXPECT_TRUE(platform.splash->description.darkAppearance);  // the splash only, not the window
  EXPECT_EQ(platform.splash->label().text(), "Laden...");
  EXPECT_EQ(platform.splash->description.frame, (Rect{{0, 0}, {1440, 864}}));
  EXPECT_EQ(platform.splash->description.logo, std::filesystem::path("/res/virelo-logo.png"));
  EXPECT_TRUE(platform.window->visible);
  EXPECT_TRUE(platform.called("activateIgnoringOtherApps"));
  EXPECT_TRUE(platform.called("monitor.added"));

  // The mouse monitor records left-button-down events. Before the main queue runs: the failed
  // host start may already be queued, and its quit removes the monitor.
  auto down = std::make_shared<FakeEvent>(EventType::LeftMouseDown, "down");
  platform.mouseMonitor(down);
  EXPECT_EQ(delegate->lastMouseDownEvent(), down);

  // Permission arrives from another thread and lands on the main queue.
  EXPECT_FALSE(delegate->notificationsAuthorized());
  ASSERT_TRUE(platform.runMainUntil([&] { return delegate->notificationsAuthorized(); }));

  // With no host anywhere, the background start ends in the alert and a quit.
  ASSERT_TRUE(platform.runMainUntil([&] { return platform.terminateCount > 0; }));
  ASSERT_EQ(platform.alerts.size(), 1u);
  EXPECT_EQ(platform.alerts[0].description.messageText, "Virelo Launcher");
  EXPECT_EQ(platform.alerts[0].description.informativeText,
            "VireloHost helper was not found inside Virelo.app.");
  EXPECT_EQ(platform.alerts[0].description.buttons, Strings{"Close"});
  EXPECT_TRUE(delegate->forceQuit());
  EXPECT_TRUE(platform.called("monitor.removed"));  // termination clean-up ran
}

TEST(StartUp, TrayEngineAndNotificationQuestionWaitForTheSplashsFirstFrame) {
  unsetenv("VIRELO_HOST_BINARY");
  for (const bool portFirst : {false, true}) {
    FakePlatform platform;
    platform.framesHeld = true;
    auto delegate = std::make_shared<AppDelegate>(platform);
    platform.runEventLoop(*delegate);
    ASSERT_TRUE(platform.window && platform.splash);
    EXPECT_TRUE(platform.window->visible);
    EXPECT_FALSE(platform.statusItem);
    EXPECT_FALSE(platform.webView);
    EXPECT_FALSE(platform.called("requestNotificationAuthorization"));

    // A host that names its port before the first frame gets its view then; the frame's
    // warm-up adds no second view and no blank document.
    if (portFirst) delegate->attachWebView(4321);
    // Notification responses are taken before launching finishes; the question waits.
    const auto launched = std::find(platform.calls.begin(), platform.calls.end(), "launched");
    EXPECT_NE(std::find(platform.calls.begin(), launched, "receiveNotificationResponses"),
              launched);
    ASSERT_TRUE(platform.notificationPresentation);
    EXPECT_TRUE(platform.notificationPresentation->banner &&
                platform.notificationPresentation->list);
    platform.window->drawFrame();
    EXPECT_TRUE(platform.statusItem);
    EXPECT_TRUE(platform.called("requestNotificationAuthorization"));
    ASSERT_TRUE(platform.webView);
    EXPECT_EQ(platform.count("createWebView"), 1u);
    EXPECT_EQ(platform.webView->loads.front(),
              portFirst ? "http://127.0.0.1:4321/" : "about:blank");
    EXPECT_EQ(platform.webView->loads.size(), 1u);
    platform.terminate();
  }
}

// Where activation is cooperative, a later copy hands it over only once it is active itself:
// at once when it already is, when the system says it became so, and after a bounded wait when
// that never comes. A first copy launches after the same wait at most.
TEST(StartUp, HandOverWaitsForTheLaterCopyToBeActive) {
  enum class Becomes { AtOnce, Late, Never };
  const struct {
    std::string name;
    Becomes becomes;
    bool firstCopyRuns;
  } cases[] = {
      {"active at once", Becomes::AtOnce, true},
      {"active late", Becomes::Late, true},
      {"never active", Becomes::Never, true},
      {"never active, no other copy", Becomes::Never, false},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.system = {SystemVersion::Family::MacOS, 14, 0};
    platform.active = c.becomes == Becomes::AtOnce;
    if (c.firstCopyRuns) platform.otherInstances = {4242};
    auto delegate = std::make_shared<AppDelegate>(platform);
    platform.runEventLoop(*delegate);
    const auto asked = [&] {
      return std::count(platform.calls.begin(), platform.calls.end(),
                        "forwardToRunningCopy " + *platform.bundleId);
    };
    if (c.becomes == Becomes::AtOnce) {
      EXPECT_EQ(asked(), 1) << c.name;
    } else {
      EXPECT_EQ(asked(), 0) << c.name << ": asked before it could hand over";
      EXPECT_EQ(platform.pendingTimerDelays(),
                std::vector<std::chrono::milliseconds>{kHandOverWait})
          << c.name;
      if (c.becomes == Becomes::Late) {
        platform.now += kHandOverWait / 2;
        platform.active = true;
        delegate->applicationDidBecomeActive();
        EXPECT_EQ(asked(), 1) << c.name << ": once active";
      }
      platform.now += kHandOverWait;
      platform.fireDueTimers();
      platform.drainMain();
      delegate->applicationDidBecomeActive();
      EXPECT_EQ(asked(), 1) << c.name << ": after the wait, once";
    }
    if (c.firstCopyRuns) {
      const auto yielded =
          std::find(platform.calls.begin(), platform.calls.end(), "yieldActivation 4242");
      ASSERT_NE(yielded, platform.calls.end()) << c.name;
      EXPECT_EQ(Strings(yielded, platform.calls.end()),
                (Strings{"yieldActivation 4242", "firstCopyAsked", "terminate"}))
          << c.name;
      EXPECT_FALSE(platform.window) << c.name;
    } else {
      EXPECT_TRUE(platform.window && platform.window->visible) << c.name << ": it launched";
      EXPECT_FALSE(delegate->hostSupervisor().token().empty()) << c.name;
    }
    platform.joinBackground();
    platform.terminate();
    platform.drainMain();
  }
}

TEST(StartUp, TokensDifferBetweenRuns) {
  std::set<std::string> tokens;
  for (int i = 0; i < 2; ++i) {
    FakePlatform platform;
    auto delegate = std::make_shared<AppDelegate>(platform);
    platform.runEventLoop(*delegate);
    tokens.insert(delegate->hostSupervisor().token());
    platform.runMainUntil([&] { return platform.terminateCount > 0; });
  }
  EXPECT_EQ(tokens.size(), 2u);
}

// A later copy hands over to the first, whose window was hidden: on macOS 14 and later the later
// copy yields before the first copy asks to be activated; before 14 each forces it as before.
TEST(StartUp, SecondLaunchBringsTheFirstCopyForward) {
  const struct {
    SystemVersion system;
    Strings later, first;
  } cases[] = {
      {{SystemVersion::Family::MacOS, 11, 0},
       {"firstCopyAsked", "activateRunningCopy 4242", "terminate"},
       {"unhideApplication", "window.show", "activateIgnoringOtherApps"}},
      {{SystemVersion::Family::MacOS, 13, 6},
       {"firstCopyAsked", "activateRunningCopy 4242", "terminate"},
       {"unhideApplication", "window.show", "activateIgnoringOtherApps"}},
      {{SystemVersion::Family::MacOS, 14, 0},
       {"yieldActivation 4242", "firstCopyAsked", "terminate"},
       {"unhideApplication", "window.show", "window.orderFrontRegardless", "activate"}},
      {{SystemVersion::Family::MacOS, 15, 2},
       {"yieldActivation 4242", "firstCopyAsked", "terminate"},
       {"unhideApplication", "window.show", "window.orderFrontRegardless", "activate"}},
      {{SystemVersion::Family::Linux, 0, 0},
       {"firstCopyAsked", "activateRunningCopy 4242", "terminate"},
       {"unhideApplication", "window.show", "activateIgnoringOtherApps"}},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.system.major) + "." + std::to_string(c.system.minor);
    FakePlatform firstPlatform;
    firstPlatform.system = c.system;
    auto first = std::make_shared<AppDelegate>(firstPlatform);
    first->showLauncherWindow();
    first->setupTrayIcon();
    first->hideToMenuBar();
    firstPlatform.calls.clear();

    FakePlatform platform;
    platform.system = c.system;
    platform.otherInstances = {4242, 4343};
    platform.firstCopyComesForward = [&] { first->laterCopyAskedToComeForward(); };
    auto delegate = std::make_shared<AppDelegate>(platform);
    platform.runEventLoop(*delegate);
    const auto asked = std::find(platform.calls.begin(), platform.calls.end(),
                                 "forwardToRunningCopy " + *platform.bundleId);
    ASSERT_NE(asked, platform.calls.end()) << name;
    EXPECT_EQ(Strings(asked + 1, platform.calls.end()), c.later) << name;
    EXPECT_EQ(firstPlatform.calls, c.first) << name;
    EXPECT_TRUE(firstPlatform.window->visible && firstPlatform.window->key) << name;

    EXPECT_TRUE(delegate->hostSupervisor().token().empty()) << name;
    EXPECT_FALSE(platform.window) << name;
    platform.joinBackground();
    platform.drainMain();
    EXPECT_TRUE(platform.alerts.empty()) << name;  // no host start was queued
  }
}

// Where activation is only a request, every show of the window puts it in front of the front
// application's all the same, at launch as on the way back; where it is forced, nothing more.
TEST(StartUp, WindowComesInFrontRegardlessWhereActivationMayBeRefused) {
  unsetenv("VIRELO_HOST_BINARY");
  const struct {
    SystemVersion system;
    bool regardless;
  } cases[] = {
      {{SystemVersion::Family::MacOS, 13, 6}, false},
      {{SystemVersion::Family::MacOS, 14, 0}, true},
      {{SystemVersion::Family::MacOS, 15, 2}, true},
      {{SystemVersion::Family::Linux, 0, 0}, false},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.system.major) + "." + std::to_string(c.system.minor);
    FakePlatform platform;
    platform.system = c.system;
    auto delegate = std::make_shared<AppDelegate>(platform);
    platform.runEventLoop(*delegate);
    delegate->hideToMenuBar();
    delegate->performMenuAction(MenuAction::Open);
    size_t shows = 0;
    for (auto it = platform.calls.begin(); it != platform.calls.end(); ++it) {
      if (*it != "window.show") continue;
      ++shows;
      const bool inFront = it + 1 != platform.calls.end() && it[1] == "window.orderFrontRegardless";
      EXPECT_EQ(inFront, c.regardless) << name << ", show " << shows;
    }
    EXPECT_EQ(shows, 2u) << name;
    EXPECT_EQ(platform.count("window.orderFrontRegardless"), c.regardless ? 2u : 0u) << name;
    platform.joinBackground();
    platform.drainMain();
  }
}

// A later copy started once the first copy is ending waits for it to end: from will-terminate on
// nothing of the main loop answers it, whichever way the quit came.
TEST(Quit, LaterCopiesAreNoLongerServedFromWillTerminate) {
  unsetenv("VIRELO_HOST_BINARY");
  const std::pair<std::string, std::function<void(AppDelegate&)>> quits[] = {
      {"system quit", [](AppDelegate& d) { d.applicationWillTerminate(); }},
      {"Quit entry", [](AppDelegate& d) { d.performMenuAction(MenuAction::Exit); }},
      {"page's quit",
       [](AppDelegate& d) {
         d.didReceiveScriptMessage({"virelo", R"({"type":"window:close-confirmed"})"});
       }},
  };
  for (const auto& [way, quit] : quits) {
    FakePlatform platform;
    auto delegate = std::make_shared<AppDelegate>(platform);
    platform.delegate = delegate.get();
    platform.servingLaterCopies = true;
    delegate->showLauncherWindow();
    delegate->attachWebView(80);
    delegate->setupTrayIcon();
    delegate->hideToMenuBar();
    ASSERT_TRUE(platform.laterCopyStarts()) << way;
    EXPECT_TRUE(platform.window->visible) << way << ": served before the quit";
    delegate->hideToMenuBar();
    quit(*delegate);
    platform.drainMain();
    EXPECT_FALSE(platform.laterCopyStarts()) << way;
    EXPECT_FALSE(platform.window->visible) << way << ": came forward while ending";
  }
}

// Each quits as the system's quit does; one that cannot be watched leaves the others working.
TEST(StartUp, QuitSignalsAreWatchedBeforeLaunchingFinishes) {
  unsetenv("VIRELO_HOST_BINARY");
  FakePlatform platform;
  platform.unwatchableSignals = {SIGHUP};
  auto delegate = std::make_shared<AppDelegate>(platform);
  platform.runEventLoop(*delegate);
  const auto launched = std::find(platform.calls.begin(), platform.calls.end(), "launched");
  for (const int number : {SIGTERM, SIGINT, SIGHUP})
    EXPECT_NE(std::find(platform.calls.begin(), launched, "watchSignal " + std::to_string(number)),
              launched)
        << number;
  EXPECT_EQ(platform.signalWatches.count(SIGHUP), 0u);
  EXPECT_TRUE(platform.window);
  ASSERT_EQ(platform.signalWatches.count(SIGINT), 1u);
  platform.signalWatches[SIGINT]();
  EXPECT_EQ(platform.terminateCount, 1);
  EXPECT_TRUE(platform.called("monitor.removed"));  // the termination's clean-up ran
  platform.signalWatches[SIGTERM]();
  EXPECT_EQ(platform.terminateCount, 2);
  delegate.reset();
  EXPECT_TRUE(platform.signalWatches.empty());  // the watches end with the delegate
  platform.joinBackground();
}

TEST(StartUp, OutsideABundleNoInstanceCheckAndNoPermission) {
  FakePlatform platform;
  platform.bundleId.reset();
  platform.otherInstances = {4242};
  auto delegate = std::make_shared<AppDelegate>(platform);
  platform.runEventLoop(*delegate);
  EXPECT_FALSE(platform.called("firstCopyAsked"));
  EXPECT_FALSE(platform.called("receiveNotificationResponses"));
  EXPECT_FALSE(platform.called("requestNotificationAuthorization"));
  EXPECT_TRUE(platform.window);
  platform.runMainUntil([&] { return platform.terminateCount > 0; });
  EXPECT_FALSE(delegate->notificationsAuthorized());
}

TEST(StartUp, NoSecureRandomMeansNoHost) {
  FakePlatform platform;
  platform.randomWorks = false;
  auto delegate = std::make_shared<AppDelegate>(platform);
  platform.runEventLoop(*delegate);
  ASSERT_TRUE(platform.runMainUntil([&] { return platform.terminateCount > 0; }));
  EXPECT_TRUE(delegate->hostSupervisor().token().empty());
  ASSERT_EQ(platform.alerts.size(), 1u);
  EXPECT_EQ(platform.alerts[0].description.informativeText,
            "Could not create a secure connection token.");
}

// On macOS the alert comes up only where the application's windows are: unhidden and activated
// first, as the release allows. GTK's dialog presents itself.
TEST(StartUp, AlertComesForwardOnTheMac) {
  const struct {
    SystemVersion system;
    Strings calls;
  } cases[] = {
      {{SystemVersion::Family::MacOS, 11, 0},
       {"unhideApplication", "activateIgnoringOtherApps", "showAlert gone", "terminate"}},
      {{SystemVersion::Family::MacOS, 14, 0},
       {"unhideApplication", "activate", "showAlert gone", "terminate"}},
      {{SystemVersion::Family::Linux, 0, 0}, {"showAlert gone", "terminate"}},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.system = c.system;
    auto delegate = std::make_shared<AppDelegate>(platform);
    delegate->showLauncherWindow();
    delegate->hideToMenuBar();
    platform.calls.clear();
    delegate->showStartupError("gone");
    platform.drainMain();
    EXPECT_EQ(platform.calls, c.calls) << c.system.major;
  }
}

TEST(WindowFrame, SizeAndCentre) {
  struct Case {
    std::optional<Rect> visible;
    Rect frame;
  } cases[] = {
      {Rect{{0, 0}, {1280, 800}}, Rect{{128, 80}, {1024, 640}}},
      {Rect{{0, 0}, {1920, 1080}}, Rect{{240, 108}, {1440, 864}}},
      {Rect{{0, 0}, {2560, 1440}}, Rect{{560, 270}, {1440, 900}}},
      {Rect{{0, 0}, {1000, 600}}, Rect{{-12, -20}, {1024, 640}}},
      {Rect{{100, 50}, {1920, 1080}}, Rect{{340, 158}, {1440, 864}}},
      {std::nullopt, Rect{{144, 90}, {1152, 720}}},
  };
  for (const auto& c : cases) EXPECT_EQ(launcherWindowFrame(c.visible), c.frame);
}

TEST(StoredLanguage, SettingsFileTable) {
  struct Case {
    std::optional<std::string> file;
    std::optional<std::string> language;
  } cases[] = {
      {R"({"Language": 5, "language": "de"})", "de"},
      {R"({"Language": "fr", "language": "de"})", "fr"},
      {R"({"Language": ""})", ""},
      {R"({"Language": " de-AT "})", " de-AT "},
      {R"({"language": null})", std::nullopt},
      {R"(["de"])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    if (c.file) writeFile(platform.dataRootPath / "settings.json", *c.file);
    AppDelegate delegate(platform);
    EXPECT_EQ(delegate.readStoredLanguage(), c.language) << c.file.value_or("(none)");
  }
}

TEST(StoredLanguage, OnlyFromASmallRegularFile) {
  FakePlatform platform;
  const auto settings = platform.dataRootPath / "settings.json";
  const std::string head = R"({"Language":"de","pad":")", tail = R"("})";
  const auto padded = [&](size_t bytes) {
    return head + std::string(bytes - head.size() - tail.size(), ' ') + tail;
  };
  UniqueFd heldReader;  // keeps a FIFO's content while no writer is left
  struct Case {
    std::string name;
    std::function<void()> make;
    std::optional<std::string> language;
  } cases[] = {
      {"64 KiB", [&] { writeFile(settings, padded(kMaxSettingsBytes)); }, "de"},
      {"64 KiB + 1", [&] { writeFile(settings, padded(kMaxSettingsBytes + 1)); }, std::nullopt},
      {"link to a file",
       [&] {
         writeFile(platform.temp / "real.json", R"({"Language":"fr"})");
         std::filesystem::create_symlink(platform.temp / "real.json", settings);
       },
       "fr"},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0); }, std::nullopt},
      // Its writer wrote a whole settings text and went away: read on, it would give "de".
      {"FIFO holding a settings text",
       [&] {
         ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
         heldReader.reset(::open(settings.c_str(), O_RDONLY | O_NONBLOCK));
         UniqueFd writer(::open(settings.c_str(), O_WRONLY | O_NONBLOCK));
         const std::string text = R"({"Language":"de"})";
         ASSERT_EQ(::write(writer.get(), text.data(), text.size()),
                   static_cast<ssize_t>(text.size()));
       },
       std::nullopt},
      {"link to a FIFO",
       [&] {
         ASSERT_EQ(mkfifo((platform.temp / "fifo").c_str(), 0600), 0);
         std::filesystem::create_symlink(platform.temp / "fifo", settings);
       },
       std::nullopt},
      {"directory", [&] { std::filesystem::create_directories(settings); }, std::nullopt},
  };
  AppDelegate delegate(platform);
  for (const auto& c : cases) {
    std::filesystem::remove_all(settings);
    std::filesystem::remove(platform.temp / "fifo");
    std::filesystem::create_directories(platform.dataRootPath);
    c.make();
    auto read = std::async(std::launch::async, [&] { return delegate.readStoredLanguage(); });
    if (read.wait_for(5s) != std::future_status::ready) {
      // Blocked opening a FIFO: a writer lets it go on, so the test ends with the failure.
      ::close(::open(settings.c_str(), O_WRONLY | O_NONBLOCK));
      ADD_FAILURE() << c.name << ": reading blocked";
    }
    EXPECT_EQ(read.get(), c.language) << c.name;
    heldReader.reset();
  }
}

TEST(ShellTexts, RowChoice) {
  struct Case {
    std::optional<std::string> code;
    std::string open;
  } cases[] = {
      {"en-GB", "Open Virelo"}, {"EN-gb", "Open Virelo"},      {"en", "Open Virelo"},
      {"en-US", "Open Virelo"}, {"de-AT", "Virelo öffnen"},    {"fr-CA", "Ouvrir Virelo"},
      {"PL", "Otwórz Virelo"},  {"zh-HK", "開啟 Virelo"},      {"zh-TW", "Open Virelo"},
      {"zh", "Open Virelo"},    {"cz", "Open Virelo"},         {"", "Open Virelo"},
      {"d", "Open Virelo"},     {std::nullopt, "Open Virelo"}, {"tr", "Virelo'yu aç"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShellStrings::localized(c.code).open, c.open) << c.code.value_or("(none)");
  EXPECT_EQ(ShellStrings::localized("tr").website, "virelo.app'a git");
  EXPECT_EQ(ShellStrings::localized("de").website, "Zu virelo.app");
  EXPECT_EQ(ShellStrings::localized("xx").hintBody,
            "It's in your menu bar. Click the Virelo icon -> Exit to close it.");
}

// ---- Window visibility and shell events ----------------------------------------------------------

TEST_F(Shell, WindowChangesReachThePage) {
  struct Case {
    std::function<void()> act;
    Strings events;
  } cases[] = {
      {[&] { delegate->windowDidBecomeKey(); }, {"window-focus", "window-shown"}},
      {[&] { delegate->windowDidMiniaturize(); }, {"window-hidden"}},
      {[&] { delegate->windowDidDeminiaturize(); }, {"window-shown"}},
      {[&] { delegate->handleMusicAction(); }, {"toggle-mute"}},
      {[&] { delegate->applicationShouldHandleReopen(false); }, {"window-shown"}},
  };
  for (auto& c : cases) {
    platform.webView->scripts.clear();
    c.act();
    EXPECT_EQ(platform.shellEventTypes(), c.events);
  }
}

TEST_F(Shell, ASplashShownAgainWhileItFadesStaysUntilTheNextLoad) {
  delegate->webViewDidFinishNavigation();  // the fade's completion is queued
  delegate->showSplash();
  platform.drainMain();
  EXPECT_FALSE(platform.splash->hidden);
  delegate->webViewDidFinishNavigation();
  platform.drainMain();
  EXPECT_TRUE(platform.splash->hidden);
}

TEST_F(Shell, CloseHidesUnlessQuitting) {
  EXPECT_FALSE(delegate->windowShouldClose());
  EXPECT_TRUE(platform.called("window.hide"));
  EXPECT_EQ(platform.shellEventTypes(), Strings{"window-hidden"});
  delegate->killGamesAndQuit();  // without a host: at once, forceQuit set
  platform.calls.clear();
  EXPECT_TRUE(delegate->windowShouldClose());
  EXPECT_TRUE(platform.calls.empty());
}

// A hidden window comes back only through the tray item: with no tray host to show it, a close
// minimises instead, and no hint names an icon that is not there. Closes hide again once a host
// shows the item.
TEST(CloseRule, Table) {
  struct Case {
    bool forceQuit, trayHost;
    CloseOutcome outcome;
  } cases[] = {
      {false, true, CloseOutcome::HideToTray},
      {false, false, CloseOutcome::Minimise},
      {true, true, CloseOutcome::Close},
      {true, false, CloseOutcome::Close},
  };
  for (const auto& c : cases)
    EXPECT_EQ(closeOutcome(c.forceQuit, c.trayHost), c.outcome) << c.forceQuit << c.trayHost;
}

TEST_F(Shell, CloseWithoutATrayHostMinimisesAndOffersNoHint) {
  setNotificationsAuthorized(true);
  const auto marker = platform.dataRootPath / "tray-hint.txt";
  delegate->statusItemHostChanged(false);
  const std::pair<const char*, std::function<void()>> closes[] = {
      {"window close", [&] { EXPECT_FALSE(delegate->windowShouldClose()); }},
      {"page close", [&] { message(R"({"type":"window:close"})"); }},
  };
  for (const auto& [name, close] : closes) {
    platform.window->iconified = false;
    platform.window->visible = true;
    platform.calls.clear();
    platform.webView->scripts.clear();
    close();
    EXPECT_EQ(platform.calls, Strings{"window.iconify"}) << name;
    // The page hears of it as of any minimising, from windowDidMiniaturize.
    EXPECT_TRUE(platform.shellEventTypes().empty()) << name;
    EXPECT_TRUE(platform.notifications.empty()) << name;
    EXPECT_FALSE(std::filesystem::exists(marker)) << name;
  }

  // A tray host appears: closes hide again, and the first one offers the hint.
  delegate->statusItemHostChanged(true);
  platform.calls.clear();
  EXPECT_FALSE(delegate->windowShouldClose());
  EXPECT_EQ(platform.calls, (Strings{"window.hide", "addNotification Virelo is still running"}));
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(CloseRule, ATrayItemWithNoHostFromItsCreationMinimises) {
  for (const bool host : {false, true}) {
    FakePlatform platform;
    platform.trayHost = host;
    auto delegate = std::make_shared<AppDelegate>(platform);
    platform.delegate = delegate.get();
    delegate->showLauncherWindow();
    // Before the item exists nothing shows it either.
    platform.calls.clear();
    EXPECT_FALSE(delegate->windowShouldClose());
    EXPECT_EQ(platform.calls, Strings{"window.iconify"});
    platform.window->iconified = false;
    delegate->setupTrayIcon();
    platform.calls.clear();
    EXPECT_FALSE(delegate->windowShouldClose());
    EXPECT_EQ(platform.calls, Strings{host ? "window.hide" : "window.iconify"}) << host;
  }
}

// Every way back to the window: the Open entry, a reopen (the Dock icon), a later copy of the
// application, a click on one of the shell's notifications. The application is unhidden first
// (it may have been hidden from the Dock), and activated as its system's release allows.
TEST_F(Shell, WaysBackShowAHiddenOrMinimisedWindow) {
  const std::pair<std::string, std::function<void()>> ways[] = {
      {"Open", [&] { delegate->performMenuAction(MenuAction::Open); }},
      {"reopen", [&] { delegate->applicationShouldHandleReopen(false); }},
      {"later copy", [&] { delegate->laterCopyAskedToComeForward(); }},
      {"notification",
       [&] { delegate->didReceiveNotificationResponse(NotificationResponse::Opened); }},
  };
  for (const int release : {13, 14}) {
    platform.system.major = release;
    for (const auto& [way, comeBack] : ways) {
      for (const bool minimised : {false, true}) {
        if (minimised) platform.window->iconified = true;
        else delegate->hideToMenuBar();
        platform.calls.clear();
        platform.webView->scripts.clear();
        comeBack();
        Strings expected{"unhideApplication", "window.show"};
        // Activation that may be refused: the window comes in front all the same.
        if (release < 14) expected.push_back("activateIgnoringOtherApps");
        else expected.insert(expected.end(), {"window.orderFrontRegardless", "activate"});
        if (minimised) expected.insert(expected.begin() + 1, "window.restore");
        EXPECT_EQ(platform.calls, expected) << way << " on " << release;
        EXPECT_TRUE(platform.window->visible && platform.window->key && !platform.window->iconified)
            << way;
        EXPECT_EQ(platform.shellEventTypes(), Strings{"window-shown"}) << way;
      }
    }
  }
}

// Only a click on the notification itself brings the window back.
TEST_F(Shell, NotificationDismissedOrOtherActionLeavesTheWindow) {
  delegate->hideToMenuBar();
  for (const auto response : {NotificationResponse::Dismissed, NotificationResponse::Other}) {
    platform.calls.clear();
    delegate->didReceiveNotificationResponse(response);
    EXPECT_TRUE(platform.calls.empty());
    EXPECT_FALSE(platform.window->visible);
  }
}

TEST_F(Shell, HintOfferedOncePerDataRoot) {
  setNotificationsAuthorized(true);
  delegate->hostControl().setCurrentLanguage("fr");
  delegate->hideToMenuBar();
  const auto marker = platform.dataRootPath / "tray-hint.txt";
  ASSERT_EQ(platform.notifications.size(), 1u);
  EXPECT_EQ(platform.notifications[0].title, "Virelo reste ouvert");
  EXPECT_EQ(platform.notifications[0].body,
            "Il est dans la barre des menus. Cliquez sur Virelo -> Quitter pour le fermer.");
  EXPECT_EQ(readFile(marker), "shown");
  EXPECT_EQ(permissions(marker), 0644u);
  delegate->hideToMenuBar();
  EXPECT_EQ(platform.notifications.size(), 1u);

  // The hint names the place the backend puts the status item in.
  std::filesystem::remove(marker);
  platform.itemPlace = Platform::StatusItemPlace::SystemTray;
  delegate->hideToMenuBar();
  ASSERT_EQ(platform.notifications.size(), 2u);
  EXPECT_EQ(platform.notifications[1].body,
            "Il est dans la zone de notification. Cliquez sur Virelo -> Quitter pour le fermer.");

  // Refused notifications: nothing shown, marker still written, no hint later.
  std::filesystem::remove(marker);
  setNotificationsAuthorized(false);
  delegate->hideToMenuBar();
  EXPECT_TRUE(std::filesystem::exists(marker));
  setNotificationsAuthorized(true);
  delegate->hideToMenuBar();
  EXPECT_EQ(platform.notifications.size(), 2u);
  EXPECT_EQ(platform.shellEventTypes().size(), 5u);
}

TEST_F(Shell, MenuTitlesFollowTheStoredLanguage) {
  auto& items = platform.statusItem->fakeMenu.items;
  delegate->menuWillOpen();  // nothing stored: titles stay
  EXPECT_EQ(items[0]->title, "Open Virelo");
  writeFile(platform.dataRootPath / "settings.json", R"({"language":"it"})");
  delegate->menuWillOpen();
  EXPECT_EQ(delegate->hostControl().currentLanguage(), "it");
  EXPECT_EQ(items[0]->title, "Apri Virelo");
  EXPECT_EQ(items[5]->title, "Esci");
  std::filesystem::remove(platform.dataRootPath / "settings.json");
  delegate->menuWillOpen();
  EXPECT_EQ(items[3]->title, "Vai su virelo.app");
}

// Where the menu opens unannounced, a change of the settings file retitles it.
TEST(StatusMenuTitles, FollowTheSettingsFileWhereTheMenuOpensUnannounced) {
  FakePlatform platform;
  platform.statusMenuAnnounced = false;
  auto delegate = std::make_shared<AppDelegate>(platform);
  delegate->setupTrayIcon();
  const auto settings = platform.dataRootPath / "settings.json";
  ASSERT_EQ(platform.fileWatches.count(settings), 1u);
  writeFile(settings, R"({"language":"it"})");
  platform.fileWatches.at(settings)();
  EXPECT_EQ(platform.statusItem->fakeMenu.items[0]->title, "Apri Virelo");
  EXPECT_EQ(delegate->hostControl().currentLanguage(), "it");
}

TEST_F(Shell, WebsiteEntryOpensOnlyHttps) {
  struct Case {
    std::string site;
    bool opens;
  } cases[] = {
      {"https://virelo.app/news", true}, {"HTTPS://virelo.app", true}, {"http://virelo.app", false},
      {"javascript:alert(1)", false},    {"virelo.app", false},        {"", false},
  };
  for (const auto& c : cases) {
    platform.calls.clear();
    delegate->hostControl().setCurrentSiteUrl(c.site);
    delegate->performMenuAction(MenuAction::Website);
    EXPECT_EQ(platform.called("openURL " + c.site), c.opens) << c.site;
    EXPECT_EQ(platform.calls.size(), c.opens ? 1u : 0u) << c.site;
  }
}

// ---- Web view ------------------------------------------------------------------------------------

TEST(WebView, AttachGivesThePageTheTokenAndShowsItOnceLoaded) {
  FakePlatform platform;
  auto delegate = std::make_shared<AppDelegate>(platform);
  ASSERT_TRUE(delegate->hostSupervisor().createToken());
  delegate->showLauncherWindow();
  delegate->attachWebView(43210);
  ASSERT_TRUE(platform.webView);
  EXPECT_EQ(platform.webView->configuration.userScript,
            pageBootstrapScript(43210, delegate->hostSupervisor().token()));
  EXPECT_EQ(platform.webView->below, platform.splash);
  EXPECT_TRUE(platform.webView->hidden);

  // Every finished load shows the view and fades the splash again.
  for (int i = 0; i < 2; ++i) {
    delegate->webViewDidFinishNavigation();
    platform.drainMain();
  }
  EXPECT_FALSE(platform.webView->hidden);
  EXPECT_EQ(platform.splash->fades, (std::vector<double>{0.2, 0.2}));
  EXPECT_TRUE(platform.splash->hidden);
}

TEST(WebView, JsonStringLiteralAndEventScript) {
  EXPECT_EQ(jsonStringLiteral("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(jsonStringLiteral(""), R"("")");
  EXPECT_EQ(jsonStringLiteral("\n\x01"), R"("\n\u0001")");
  EXPECT_EQ(jsonStringLiteral("\xff"), R"("")");  // not UTF-8: cannot be serialised
  EXPECT_EQ(shellEventScript(nlohmann::json{{"type", "folder-picked"}, {"path", "/a \"b\""}}),
            "window.__vireloDispatchNativeMessage && "
            "window.__vireloDispatchNativeMessage({\"path\":\"/a "
            "\\\"b\\\"\",\"type\":\"folder-picked\"});");
  EXPECT_EQ(shellEventScript(nlohmann::json{{"type", "x"}, {"path", "\xff"}}), "");
}

// ---- Page messages ---------------------------------------------------------------------------------

TEST_F(Shell, PageMessageTable) {
  delegate->installMouseMonitor();
  platform.mouseMonitor(std::make_shared<FakeEvent>(EventType::LeftMouseDown, "press"));
  struct Case {
    std::string body;
    Strings calls;
  } cases[] = {
      {R"({"type":"window:minimize"})", {"window.iconify"}},
      {R"({"type":"window:maximize"})", {"window.zoom"}},
      {R"({"type":"window:close"})", {"window.hide"}},
      {R"({"type":"window:drag"})", {"window.drag press"}},
      {R"({"type":"pick-folder"})", {"beginFolderPicker"}},
      // No port: quits at once, with the clean-up.
      {R"({"type":"window:close-confirmed"})", {"terminate", "monitor.removed"}},
      {R"({"type":"unknown"})", {}},
  };
  for (const auto& c : cases) {
    platform.calls.clear();
    message(c.body);
    EXPECT_EQ(platform.calls, c.calls) << c.body;
  }
}

// A backend holding the body as UTF-16 drops one over the bound unconverted.
TEST(PageMessages, LengthInUtf16UnitsWithinTheBound) {
  EXPECT_TRUE(AppDelegate::acceptsPageMessageLength(0));
  EXPECT_TRUE(AppDelegate::acceptsPageMessageLength(kMaxPageMessageBytes));
  EXPECT_FALSE(AppDelegate::acceptsPageMessageLength(kMaxPageMessageBytes + 1));
}

TEST_F(Shell, SeasonIsTrimmedStoredAndRemoved) {
  const auto file = platform.dataRootPath / "season.txt";
  struct Case {
    std::string body;
    std::optional<std::string> stored;
  } cases[] = {
      {R"({"type":"season","season":"  Winter 2026 \n"})", "Winter 2026"},
      {R"({"type":"season","season":"   "})", std::nullopt},
      {R"({"type":"season","season":"Spring"})", "Spring"},
      {R"({"type":"season","season":7})", std::nullopt},
      {R"({"type":"season","season":"\u00a0Summer\u2028"})", "Summer"},
      {R"({"type":"season"})", std::nullopt},
      {R"({"type":"season"})", std::nullopt},  // removing an absent file is quiet
      // At most 64 bytes after trimming; a longer season is not stored and the last one stays.
      {R"({"type":"season","season":" )" + std::string(64, 'x') + R"( "})", std::string(64, 'x')},
      {R"({"type":"season","season":")" + std::string(65, 'y') + R"("})", std::string(64, 'x')},
      {R"({"type":"season","season":")" + repeat("\\u00e9", 33) + R"("})", std::string(64, 'x')},
      {R"({"type":"season","season":")" + repeat("\\u00e9", 32) + R"("})", repeat("\xc3\xa9", 32)},
  };
  for (const auto& c : cases) {
    message(c.body);
    if (c.stored) {
      EXPECT_EQ(readFile(file), *c.stored) << c.body;
      EXPECT_EQ(permissions(file), 0666u & ~currentUmask()) << c.body;
    } else {
      EXPECT_FALSE(std::filesystem::exists(file)) << c.body;
    }
  }
}

// Each write: the temporary file synced under its own name (so before the rename), then the
// folder, by then holding the new file; the file made as the umask says; a failed sync keeps the
// file as it was.
TEST_F(Shell, FileWritesAreSyncedAroundTheirRenameAndMadeAsTheUmaskSays) {
  const auto root = platform.dataRootPath;
  struct Sync {
    std::filesystem::path path;
    std::string fileThen;
  };
  std::vector<Sync> syncs;
  std::filesystem::path watched;
  platform.beforeSync = [&](const std::filesystem::path& p) {
    syncs.push_back({p, std::filesystem::exists(watched) ? readFile(watched) : "(none)"});
  };
  const mode_t before = currentUmask();
  struct Case {
    const char* file;
    std::function<void()> write;
    std::string content;
    mode_t umask;
  } cases[] = {
      {"season.txt", [&] { message(R"({"type":"season","season":"Winter"})"); }, "Winter", 022},
      {"season.txt", [&] { message(R"({"type":"season","season":"Spring"})"); }, "Spring", 077},
      {"tray-hint.txt", [&] { delegate->hideToMenuBar(); }, "shown", 002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    watched = root / c.file;
    const std::string old = std::filesystem::exists(watched) ? readFile(watched) : "(none)";
    syncs.clear();
    umask(c.umask);
    c.write();
    umask(before);
    const auto folder = std::filesystem::canonical(root);
    ASSERT_EQ(syncs.size(), 2u);
    EXPECT_EQ(syncs[0].path.parent_path(), folder);
    EXPECT_EQ(syncs[0].path.filename().string().rfind("." + std::string(c.file) + ".", 0), 0u)
        << syncs[0].path;
    EXPECT_EQ(syncs[0].fileThen, old);
    EXPECT_EQ(syncs[1].path, folder);
    EXPECT_EQ(syncs[1].fileThen, c.content);
    EXPECT_EQ(permissions(watched), 0666u & ~c.umask);
  }

  // The data cannot be made durable: the file stays as it was, and nothing is left beside it.
  platform.syncWorks = false;
  message(R"({"type":"season","season":"Autumn"})");
  EXPECT_EQ(readFile(root / "season.txt"), "Spring");
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // season.txt and tray-hint.txt
}

TEST(StartUp, StaleTemporaryFilesOfOursAreRemovedAndNothingElse) {
  unsetenv("VIRELO_HOST_BINARY");
  FakePlatform platform;
  const auto root = platform.dataRootPath;
  const auto elsewhere = platform.temp / "elsewhere.txt";
  writeFile(elsewhere, "not ours");
  const Strings ours = {".season.txt.a1B2c3", ".tray-hint.txt.ZZZZZZ"};
  const Strings kept = {
      "season.txt",        ".season.txt.abc",    ".season.txt.abcdefg", ".settings.json.abcdef",
      "season.txt.abcdef", ".season.txt.link00", ".season.txt.folder"};
  for (const auto& name : ours) writeFile(root / name, "half");
  writeFile(root / "season.txt", "Winter");
  for (const char* name :
       {".season.txt.abc", ".season.txt.abcdefg", ".settings.json.abcdef", "season.txt.abcdef"})
    writeFile(root / name, "other");
  std::filesystem::create_symlink(elsewhere, root / ".season.txt.link00");
  std::filesystem::create_directories(root / ".season.txt.folder");

  // A later copy hands over and leaves them: they may be the first copy's writes in progress.
  {
    FakePlatform later;
    later.dataRootPath = root;
    later.otherInstances = {4242};
    auto delegate = std::make_shared<AppDelegate>(later);
    later.runEventLoop(*delegate);
    ASSERT_TRUE(later.called("terminate"));
    for (const auto& name : ours) EXPECT_TRUE(std::filesystem::exists(root / name)) << name;
  }

  auto delegate = std::make_shared<AppDelegate>(platform);
  platform.runEventLoop(*delegate);
  for (const auto& name : ours) EXPECT_FALSE(std::filesystem::exists(root / name)) << name;
  for (const auto& name : kept)
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(root / name))) << name;
  EXPECT_EQ(readFile(elsewhere), "not ours");
  platform.runMainUntil([&] { return platform.terminateCount > 0; });
}

TEST_F(Shell, MusicCheckMark) {
  auto& music = *platform.statusItem->fakeMenu.items[1];
  struct Case {
    std::string body;
    bool checked;
  } cases[] = {
      {R"({"type":"music","on":true})", true}, {R"({"type":"music","on":false})", false},
      {R"({"type":"music","on":true})", true}, {R"({"type":"music"})", false},
      {R"({"type":"music","on":true})", true}, {R"({"type":"music","on":"true"})", false},
      {R"({"type":"music","on":true})", true}, {R"({"type":"music","on":1})", false},
  };
  for (const auto& c : cases) {
    message(c.body);
    EXPECT_EQ(music.checked, c.checked) << c.body;
  }
}

TEST_F(Shell, GameReadyNotificationInTheCurrentLanguage) {
  setNotificationsAuthorized(true);
  delegate->hostControl().setCurrentLanguage("de");
  message(R"({"type":"game:ready"})");
  platform.now += kPageActionInterval;
  message(R"({"type":"game:ready"})");
  ASSERT_EQ(platform.notifications.size(), 2u);
  EXPECT_EQ(platform.notifications[0].title, "Virelo");
  EXPECT_EQ(platform.notifications[0].body, "Das Spiel ist spielbereit");
  EXPECT_NE(platform.notifications[0].identifier, platform.notifications[1].identifier);
  EXPECT_EQ(platform.notifications[0].identifier.size(), 36u);

  platform.bundleId.reset();  // outside a bundle: dropped
  platform.now += kPageActionInterval;
  message(R"({"type":"game:ready"})");
  EXPECT_EQ(platform.notifications.size(), 2u);
}

// The page's message comes after the press, maybe after the release, while some other event
// (a drag, a key, none) is being handled: the drag starts from the last press, and only while the
// button is still down and that press was in the launcher window.
TEST(WindowDrag, FromTheRememberedPressWhileTheButtonIsDown) {
  struct Press {
    std::string name;
    bool inLauncherWindow;
  };
  const struct {
    const char* name;
    std::vector<Press> presses;
    bool buttonDown;
    Strings calls;
  } cases[] = {
      {"no press seen", {}, true, {}},
      {"no press seen, button up", {}, false, {}},
      {"press in the window", {{"press", true}}, true, {"window.drag press"}},
      {"press in the window, button up", {{"press", true}}, false, {}},
      {"press in another window", {{"alert", false}}, true, {}},
      {"press in another window, button up", {{"alert", false}}, false, {}},
      {"the last press was elsewhere", {{"press", true}, {"panel", false}}, true, {}},
      {"the last press was in the window",
       {{"old", true}, {"new", true}},
       true,
       {"window.drag new"}},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    auto delegate = std::make_shared<AppDelegate>(platform);
    delegate->showLauncherWindow();
    delegate->attachWebView(80);
    delegate->installMouseMonitor();
    for (const auto& press : c.presses)
      platform.mouseMonitor(std::make_shared<FakeEvent>(EventType::LeftMouseDown, press.name,
                                                        press.inLauncherWindow));
    platform.leftButtonDown = c.buttonDown;
    platform.calls.clear();
    delegate->didReceiveScriptMessage(ScriptMessage{"virelo", R"({"type":"window:drag"})"});
    EXPECT_EQ(platform.calls, c.calls) << c.name;
  }
}

// Only a confirmed choice of a local folder reaches the page.
TEST_F(Shell, FolderPickerSendsThePath) {
  const struct {
    FolderPickerAnswer answer;
    bool sent;
  } cases[] = {
      {{true, "/Users/me/Games/New Folder"}, true},
      {{false, std::nullopt}, false},                  // cancelled
      {{false, "/Users/me/Games/Old Folder"}, false},  // cancelled, a path left from before
      {{true, std::nullopt}, false},                   // confirmed, but no local item
      {{true, ""}, false},
      {{true, "Games"}, false},
  };
  for (const auto& c : cases) {
    const std::string name = c.answer.path.value_or("(none)");
    platform.webView->scripts.clear();
    platform.folderPickerAnswer = c.answer;
    message(R"({"type":"pick-folder"})");
    platform.drainMain();
    ASSERT_EQ(platform.shellEvents().size(), c.sent ? 1u : 0u) << name;
    if (c.sent) {
      EXPECT_EQ(platform.shellEvents()[0],
                (nlohmann::json{{"type", "folder-picked"}, {"path", *c.answer.path}}));
    }
  }
  ASSERT_FALSE(platform.pickers.empty());
  EXPECT_EQ(platform.pickers[0].title, "Select the game folder");
  EXPECT_TRUE(platform.pickers[0].canChooseDirectories && !platform.pickers[0].canChooseFiles &&
              !platform.pickers[0].allowsMultipleSelection &&
              platform.pickers[0].canCreateDirectories);
}

TEST_F(Shell, OpenGameFolderWithoutAHostUsesTheLastKnownFolder) {
  delegate->hostControl().setCurrentGameDirectory((platform.dataRootPath / "game").string());
  message(R"({"type":"open-game-folder"})");
  EXPECT_FALSE(platform.called("openFolder " + delegate->hostControl().currentGameDirectory()));
  platform.drainMain();
  EXPECT_TRUE(platform.called("openFolder " + delegate->hostControl().currentGameDirectory()));
  EXPECT_TRUE(std::filesystem::is_directory(delegate->hostControl().currentGameDirectory()));

  platform.calls.clear();
  delegate->hostControl().setCurrentGameDirectory("");  // an empty path names no folder
  delegate->handleFolderAction();
  platform.drainMain();
  EXPECT_EQ(platform.count("openFolder"), 0u);
}

TEST_F(Shell, OpenGameFolderShowsOnlyAnAbsolutePlainFolder) {
  const auto root = std::filesystem::canonical(platform.temp);
  std::filesystem::create_directories(root / "games" / "Tool.app" / "Contents");
  std::filesystem::create_directories(root / "games" / "Tool.APP");
  writeFile(root / "notes.txt", "a text file");
  std::filesystem::create_directory_symlink(root / "games", root / "games-link");
  std::filesystem::create_directory_symlink(root / "games" / "Tool.app", root / "tool-link");
  const std::string relative = "virelo-relative-game-folder-" + std::to_string(getpid());
  struct Case {
    std::string folder;
    std::optional<std::filesystem::path> shown;
  } cases[] = {
      {(root / "new" / "game folder").string(), root / "new" / "game folder"},  // created
      {(root / "games-link").string(), root / "games"},
      {(root / "games" / "Tool.app" / "Contents").string(),
       root / "games" / "Tool.app" / "Contents"},
      {relative + "/game", std::nullopt},
      {"", std::nullopt},
      {(root / "notes.txt").string(), std::nullopt},
      {(root / "games" / "Tool.app").string(), std::nullopt},
      {(root / "games" / "Tool.APP").string() + "/", std::nullopt},
      {(root / "tool-link").string(), std::nullopt},
      {(root / "New.app").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    platform.calls.clear();
    delegate->hostControl().setCurrentGameDirectory(c.folder);
    delegate->handleFolderAction();
    platform.drainMain();
    EXPECT_EQ(platform.calls, c.shown ? Strings{"openFolder " + c.shown->string()} : Strings{})
        << c.folder;
  }
  EXPECT_FALSE(std::filesystem::exists(relative));
  EXPECT_FALSE(std::filesystem::exists(root / "New.app"));
}

TEST_F(Shell, PageCausedOpeningsAndNotificationsAtMostOncePerInterval) {
  setNotificationsAuthorized(true);
  const std::string link = "https://virelo.app/a";
  for (int i = 0; i < 20; ++i) {
    delegate->decidePolicyForNavigationAction({link, true});
    message(R"({"type":"game:ready"})");
  }
  delegate->createWebViewForNavigationAction({"https://virelo.app/new", false});
  EXPECT_EQ(platform.count("openURL"), 1u);
  EXPECT_EQ(platform.notifications.size(), 1u);

  // Not the page's doing, so not limited: the menu's website entry and the one-time hint.
  delegate->performMenuAction(MenuAction::Website);
  delegate->hideToMenuBar();
  EXPECT_EQ(platform.count("openURL"), 2u);
  EXPECT_EQ(platform.notifications.size(), 2u);

  platform.now += kPageActionInterval - 1ms;
  delegate->createWebViewForNavigationAction({"https://virelo.app/new", false});
  message(R"({"type":"game:ready"})");
  EXPECT_EQ(platform.count("openURL"), 2u);
  EXPECT_EQ(platform.notifications.size(), 2u);
  platform.now += 1ms;
  delegate->createWebViewForNavigationAction({"https://virelo.app/new", false});
  message(R"({"type":"game:ready"})");
  EXPECT_TRUE(platform.called("openURL https://virelo.app/new"));
  EXPECT_EQ(platform.notifications.size(), 3u);
}

TEST_F(Shell, NotificationTextsOverTheBoundAreNotShown) {
  setNotificationsAuthorized(true);
  struct Case {
    size_t title, body;
    bool shown;
  } cases[] = {
      {kMaxNotificationTitleBytes, kMaxNotificationBodyBytes, true},
      {kMaxNotificationTitleBytes + 1, 10, false},
      {10, kMaxNotificationBodyBytes + 1, false},
  };
  for (const auto& c : cases) {
    platform.notifications.clear();
    delegate->postNotification(std::string(c.title, 't'), std::string(c.body, 'b'));
    EXPECT_EQ(platform.notifications.size(), c.shown ? 1u : 0u) << c.title << " " << c.body;
  }
}

}  // namespace
}  // namespace virelo::shell
