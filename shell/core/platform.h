#pragma once
// What only a toolkit can do, as the portable core asks for it.
//
// The core (AppDelegate and everything under shell/core) makes every decision; a backend
// (AppKit + WebKit on macOS, GTK3 + WebKitGTK on Linux) implements this interface thinly and
// forwards the toolkit's events to the AppDelegate entry points listed at the end of this file.
// Descriptions passed in are complete: a backend copies their values onto native objects and
// adds no policy of its own.
//
// Threading: every member is called on the main thread, except dispatchMain, dispatchMainAfter,
// dispatchBackground, secureRandomBytes, monotonicNow, the bundle facts (bundleIdentifier,
// bundlePath, resourcePath, dataRoot) and the host's places (hostBinaryFolders,
// hostNotFoundText), which any thread may call: the host start runs on a background queue. Completions given to the platform run on the
// main thread unless a member says otherwise.
//
// Ownership: objects returned as unique_ptr belong to the AppDelegate and live until the
// application ends; references returned by them (a status item's menu, a menu's items) stay valid
// as long as their owner.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace virelo::shell {

class AppDelegate;

// Points, in the toolkit's screen coordinates (AppKit: origin bottom left; GTK: top left).
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  Point origin;
  Size size;
  bool operator==(const Rect&) const = default;
};

// Calibrated RGB, components 0..1.
struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool operator==(const Color&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Events

enum class EventType { LeftMouseDown, Other };

// A toolkit input event. A backend subclasses it to keep what its window drag needs (AppKit: the
// NSEvent; GTK: button, root coordinates and time stamp).
class NativeEvent {
 public:
  virtual ~NativeEvent() = default;
  virtual EventType type() const = 0;
};
using EventRef = std::shared_ptr<const NativeEvent>;

// Installed by addLocalMouseDownMonitor; destroying it removes the monitor.
class EventMonitor {
 public:
  virtual ~EventMonitor() = default;
};

// ---------------------------------------------------------------------------------------------
// Window

// NSWindow style mask bits (WindowDescription::Mac).
enum WindowStyle : uint32_t {
  WindowStyleTitled = 1u << 0,
  WindowStyleClosable = 1u << 1,
  WindowStyleMiniaturizable = 1u << 2,
  WindowStyleResizable = 1u << 3,
  WindowStyleFullSizeContentView = 1u << 15,
};

// What every toolkit's window has, and in `mac` what only AppKit's has.
struct WindowDescription {
  Rect contentRect;   // where the content goes, screen coordinates
  std::string title;  // window title (not drawn by the window, used by the system)
  Size minSize;       // minimum content size
  Color backgroundColor;
  bool decorated = true;  // the toolkit's own title bar and border; false: the page draws its own
  bool resizable = true;

  struct Mac {
    uint32_t styleMask = 0;           // WindowStyle bits (0x800F for the launcher window)
    bool titleVisible = false;        // title text drawn in the title bar
    bool titlebarTransparent = true;  // title bar shows the content below it
    bool movableByWindowBackground = false;
    bool standardButtonsHidden = true;  // close, miniaturize and zoom buttons hidden
  } mac;
};

// The launcher window. It can always become key and main. Its content view is a plain view that
// resizes with the window; the splash and the web view are placed into it.
// Its events go to AppDelegate::windowShouldClose (a close request), windowDidBecomeKey (it got
// the focus), windowDidMiniaturize and windowDidDeminiaturize (iconified, and back).
class Window {
 public:
  virtual ~Window() = default;
  // Bounds of the content view (origin 0,0); nullopt when the window has no content view.
  virtual std::optional<Rect> contentBounds() const = 0;
  virtual void hide() = 0;  // off screen; the application keeps running
  virtual void show() = 0;  // shown, in front, with the focus
  // In front of every application's windows, even while this application is not the active
  // one; nothing where the toolkit has no such order (GTK: the window manager decides).
  virtual void orderFrontRegardless() {}
  virtual bool isIconified() const = 0;
  virtual void iconify() = 0;  // to the Dock / task bar
  virtual void restore() = 0;  // back from there
  virtual void zoom() = 0;     // toggles between the largest and the user's size
  // True when the event happened in this window (not in another window of the application).
  virtual bool ownsEvent(const NativeEvent& event) const = 0;
  // Starts a native move of the window, driven by the given mouse event.
  virtual void performWindowDrag(const NativeEvent& event) = 0;
  // Closes the window for real (only used while the application is ending).
  virtual void close() = 0;
  // Runs `work` once, on the main thread, after the window's first frame is on screen; soon
  // when it already is, or when the window shows no frame within a short while.
  virtual void afterFirstFrame(std::function<void()> work) = 0;
};
using LauncherWindow = Window;

// ---------------------------------------------------------------------------------------------
// Splash

// Appearance: only the splash is drawn dark. The window and the page follow the user's Light or
// Dark mode (the page's prefers-color-scheme is the user's), on every backend.
struct SplashDescription {
  Rect frame;                                 // the content view's bounds; resizes with it
  Color backgroundColor;                      // layer background
  std::optional<std::filesystem::path> logo;  // image file; left out when absent or unreadable
  Size logoSize{120, 120};                    // fixed size, proportional down-scaling only
  double spacing = 16;                        // vertical stack: logo, spinner, label; centred
  std::string labelText;                      // non-editable label under the spinner
  Color labelColor;                           // calibrated white 0.85 given as RGB
  double labelFontSize = 13;                  // system font, medium weight
  // Its controls (the spinner) drawn for a dark background whatever the user's mode; nothing
  // outside the splash takes that appearance.
  bool darkAppearance = true;
};

class SplashLabel {
 public:
  virtual ~SplashLabel() = default;
  virtual std::string text() const = 0;
};

// The splash covers the content view from its creation; the spinner animates from the start.
class SplashView {
 public:
  virtual ~SplashView() = default;
  virtual SplashLabel& label() = 0;
  // Animates the alpha to 0 over `seconds`, then calls `completion` on the main thread.
  virtual void fadeOut(double seconds, std::function<void()> completion) = 0;
  virtual void setHidden(bool hidden) = 0;
  // Over the content again, at full opacity, at once. A fade that runs is cut there and then,
  // not animated back; its completion may still come.
  virtual void show() = 0;
};

// ---------------------------------------------------------------------------------------------
// Web view

// What the web view must be configured with; set once, before the view is created.
struct WebViewConfiguration {
  bool mediaRequiresUserGesture = false;  // sound and video may start without a click
  bool developerExtrasEnabled = false;    // no web inspector
  std::string messageHandlerName;  // page → shell channel: window.webkit.messageHandlers.<name>
  std::string userScript;          // injected at document start, main frame only, every load
  bool drawsBackground = false;    // the window's background shows until the page paints
};

// Navigation delegate: AppDelegate::decidePolicyForNavigationAction for every navigation in any
// frame, AppDelegate::decidePolicyForNavigationResponse for every response of a frame's document
// (nothing is ever downloaded: a download the engine starts anyway is cancelled at once),
// AppDelegate::createWebViewForNavigationAction for new-window requests,
// AppDelegate::webViewDidCommitNavigation when the main frame shows a new document (with its
// address), AppDelegate::webViewDidFinishNavigation when a page load finished,
// AppDelegate::webViewDidFailNavigation when a main-frame load failed (the engine's own error page
// is never shown), AppDelegate::webContentProcessDidTerminate when the content process ended (the
// engine reloads nothing by itself), AppDelegate::webContentProcessResponsivenessChanged where the
// engine tells that its content process stopped answering, or answers again. Messages posted to
// the handler go to AppDelegate::didReceiveScriptMessage. The page's context menu keeps only the
// entries that keptPageMenuEntries (web_engine.h) keeps. Every other engine
// hook keeps its default (no dialogs, no file panels, no inspector).
class WebView {
 public:
  virtual ~WebView() = default;
  // Loads with the protocol's default cache policy. The core passes only addresses it has parsed
  // itself; one the toolkit still cannot parse loads nothing. How long a load may take is the
  // core's: no backend sets a time-out of its own.
  virtual void load(const std::string& url) = 0;
  // Stops a load in progress; the document shown stays.
  virtual void stopLoading() = 0;
  virtual void setHidden(bool hidden) = 0;
  // Evaluates in the main frame; result and errors are ignored.
  virtual void evaluateJavaScript(const std::string& script) = 0;
  // Replaces the document-start script of the configuration: loads from now on get this one
  // only (main frame, at document start, as before).
  virtual void setUserScript(const std::string& script) = 0;
  // The keyboard focus of its window goes to the page (AppKit: the first responder; GTK: the
  // focus widget), so that keys typed once the window is key reach the page with no click.
  virtual void focus() = 0;
  // Ends the document shown at once, a load in progress too: its scripts stop and it sends
  // nothing more (GTK: its content process is ended, and that end is not reported). The blank
  // document (about:blank) is loaded in its place, through the navigation policy as any load.
  virtual void discardPage() = 0;
  // Ends the content process at once, where the engine has a way; that end is not reported (the
  // core, which asked, knows). The next load starts another.
  virtual void endContentProcess() = 0;
};

// A load of the view that failed, as the engine reported it; the core reads what it means
// (web_engine.h). Only main-frame loads are reported.
struct LoadFailure {
  std::string domain;  // the error's domain: NSError's; on GTK the GError's quark name
  int64_t code = 0;
  bool mainFrame = true;
  bool committed = false;          // its document had already replaced the one before it
  std::optional<std::string> url;  // the address that failed, where the engine names it
};

// A response to a frame's document, before the engine does anything with it.
struct NavigationResponse {
  std::optional<std::string> url;
  bool mainFrame = true;
  bool canShowMimeType = false;                    // the engine can show its type
  std::optional<std::string> contentDisposition;  // the header's value, where it has one
};

// Why the view's content process ended, where the engine says.
enum class WebProcessEnd { Unknown, Crashed, ExceededMemoryLimit, TerminatedByApi };

struct NavigationAction {
  std::optional<std::string> url;  // absolute URL text; nullopt when the request has none
  bool linkActivated = false;      // the user followed a link
};

enum class NavigationPolicy { Allow, Cancel };

struct ScriptMessage {
  std::string name;                 // handler name the page posted to
  std::optional<std::string> body;  // the body when it is a string; nullopt for any other value
};

// A page message body longer than this many UTF-8 bytes is dropped unread. A backend whose
// toolkit holds the body as UTF-16 asks AppDelegate::acceptsPageMessageLength before converting.
inline constexpr size_t kMaxPageMessageBytes = 64 * 1024;

// ---------------------------------------------------------------------------------------------
// Menus

// Menu entry actions. The first five reach AppDelegate::performMenuAction; the edit actions
// travel the toolkit's own way to the focused field of the page (AppKit responder chain, WebKit
// editing commands on GTK) and never reach the core.
enum class MenuAction {
  None,
  Open,
  Music,
  Folder,
  Website,
  Exit,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll
};

struct MenuItemDescription {
  std::string title;
  MenuAction action = MenuAction::None;
  std::string keyEquivalent;  // with the command key (GTK: Ctrl); an upper-case letter adds shift
  bool separator = false;
  bool checkable = false;  // carries a check mark (set with MenuItem::setChecked)

  static MenuItemDescription separatorItem() { return {{}, MenuAction::None, {}, true}; }
};

struct MenuDescription {
  std::string title;  // empty for the application menu
  std::vector<MenuItemDescription> items;
};

class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual void setTitle(const std::string& title) = 0;
  virtual void setChecked(bool checked) = 0;
};

class Menu {
 public:
  virtual ~Menu() = default;
  // The entry at `index` of the description the menu was built from (separators count).
  virtual MenuItem& item(size_t index) = 0;
};

struct StatusItemDescription {
  std::optional<std::filesystem::path> image;  // shown when readable, else `fallbackTitle`
  Size imageSize{18, 18};
  bool imageIsTemplate = false;  // keeps its own colours
  std::string fallbackTitle;     // one letter
  std::string toolTip;
};

// The menu-bar (tray) item with its menu. When the menu is about to open the backend calls
// AppDelegate::menuWillOpen first, where the toolkit lets it know.
class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual Menu& menu() = 0;
  // False where the menu may open without the application being told (tray hosts that show it
  // out of process).
  virtual bool announcesMenuOpening() const { return true; }
  // Whether something on the desktop shows the item now (a tray host). The backend calls
  // AppDelegate::statusItemHostChanged whenever that changes. The menu bar always does.
  virtual bool hostPresent() const { return true; }
};

// Installed by Platform::watchFile; destroying it ends the watch.
class FileWatch {
 public:
  virtual ~FileWatch() = default;
};

// ---------------------------------------------------------------------------------------------
// Alerts, notifications, folder picker

enum class AlertStyle { Warning, Informational, Critical };

struct AlertDescription {
  AlertStyle style = AlertStyle::Warning;
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;
};

struct FolderPickerDescription {
  std::string title;
  bool canChooseFiles = false;
  bool canChooseDirectories = true;
  bool allowsMultipleSelection = false;
  bool canCreateDirectories = true;
};

// How the picker ended, as the toolkit told it.
struct FolderPickerAnswer {
  bool confirmed = false;           // the user pressed the picker's OK button
  std::optional<std::string> path;  // the chosen item's path when it is a local file or folder
};

// What the user did with one of the application's notifications.
enum class NotificationResponse { Opened, Dismissed, Other };

// How a notification shows while the application is in front.
struct NotificationPresentation {
  bool banner = false;  // on screen, as when the application is in the background
  bool list = false;    // kept in the notification list
};

// The system the application runs on, for the rules that differ between systems and releases.
struct SystemVersion {
  enum class Family { MacOS, Linux };
  Family family = Family::MacOS;
  int major = 0;
  int minor = 0;
};

// Installed by Platform::watchSignal; destroying it gives the signal its default action back.
class SignalWatch {
 public:
  virtual ~SignalWatch() = default;
};

// ---------------------------------------------------------------------------------------------

class Platform {
 public:
  virtual ~Platform() = default;

  // Application. runEventLoop makes the application a regular one (Dock icon, main menu), calls
  // delegate.applicationWillFinishLaunching before it has launched and
  // delegate.applicationDidFinishLaunching once it has, then runs the event loop until the
  // application terminates; it returns the process exit code.
  virtual int runEventLoop(AppDelegate& delegate) = 0;
  // Asks the application to terminate: the backend calls delegate.applicationWillTerminate and
  // then ends the event loop. It may do so later, from the loop; it never asks anyone first.
  virtual void terminate() = 0;
  virtual void setMainMenu(const std::vector<MenuDescription>& menus) = 0;
  virtual SystemVersion systemVersion() = 0;

  // Calls `received` on the main thread whenever the process gets signal `number`, in place of
  // the signal's own action, until the watch is destroyed. nullptr when the signal cannot be
  // watched; it then keeps the action it had.
  virtual std::unique_ptr<SignalWatch> watchSignal(int number, std::function<void()> received) = 0;

  // Activation. The application in front, taking the focus from whichever application has it
  // (GTK: the launcher window presented).
  virtual void activateIgnoringOtherApps() = 0;
  // Asks to be the active application; the system may refuse, unless the active application
  // yielded to this one first. Only where the system has such a request (macOS 14 and later).
  virtual void activate() = 0;
  // Lets the other copy `processId` make itself active when it next asks; this application
  // stays active until then. Only where the system has such a hand-over (macOS 14 and later).
  virtual void yieldActivation(int64_t processId) = 0;
  // Whether this application is the active one now; AppDelegate::applicationDidBecomeActive
  // tells when it becomes so. Always where the system has no hand-over.
  virtual bool isActive() { return true; }
  // Activates the other copy `processId`, all its windows, ignoring other applications.
  virtual void activateRunningCopy(int64_t processId) = 0;
  // Shows the application's hidden windows again (after Hide) without activating it; nothing
  // where an application is never hidden as a whole.
  virtual void unhideApplication() = 0;

  // One copy per application identifier: when another copy runs, asks it to come forward (its
  // AppDelegate::laterCopyAskedToComeForward), calling `beforeAsking` with its process id first,
  // and answers that id once it has come forward (this copy then ends). Otherwise this copy
  // becomes the one that later copies ask, and the answer is nullopt; so it is too when the
  // other copy does not answer within a few seconds (this copy then runs alone). A backend may
  // send the desktop's hand-over of this start with the request.
  virtual std::optional<int64_t> forwardToRunningCopy(
      const std::string& identifier, const std::function<void(int64_t)>& beforeAsking) = 0;
  // From now on a later copy finds this one ending: it waits for this copy to end instead of
  // asking it to come forward. Nothing when this copy serves no later copies.
  virtual void stopServingLaterCopies() = 0;

  // Bundle facts (any thread).
  virtual std::optional<std::string> bundleIdentifier() = 0;  // nullopt outside a bundle
  virtual std::filesystem::path bundlePath() = 0;             // e.g. /Applications/Virelo.app
  virtual std::optional<std::filesystem::path> resourcePath(const std::string& name,
                                                            const std::string& extension) = 0;
  // The shell's data folder (macOS: ~/Library/Application Support/Virelo). Never created here.
  virtual std::filesystem::path dataRoot() = 0;
  // The folders that may hold the host executable, in the order they are searched (macOS: the
  // bundle's Contents/Helpers, then Contents/MacOS; Linux: beside the installed shell). Any
  // thread.
  virtual std::vector<std::filesystem::path> hostBinaryFolders() = 0;
  // The start-up alert's text when none of them holds it. Any thread.
  virtual std::string hostNotFoundText() = 0;
  // Where the user finds the status item, as the first-hide hint names it.
  enum class StatusItemPlace { MenuBar, SystemTray };
  virtual StatusItemPlace statusItemPlace() = 0;

  // Fills `size` bytes from the system's cryptographically secure source (any thread).
  virtual bool secureRandomBytes(uint8_t* out, size_t size) = 0;

  // A clock that only moves forward, for rate limits (any thread).
  virtual std::chrono::steady_clock::time_point monotonicNow() {
    return std::chrono::steady_clock::now();
  }

  // Makes what was written through the open file or folder `fd` durable, so that it survives a
  // power cut; false when the system could not (any thread). The core's own implementation
  // serves every backend (data_files.cpp: on macOS F_FULLFSYNC, since fsync there leaves the
  // data in the drive's cache).
  virtual bool syncToStorage(int fd);

  // Visible frame of the main screen (without menu bar and Dock); nullopt without a screen.
  virtual std::optional<Rect> mainScreenVisibleFrame() = 0;

  virtual std::unique_ptr<Window> createWindow(const WindowDescription& description) = 0;
  // Builds the splash and adds it on top of the window's content view.
  virtual std::unique_ptr<SplashView> buildSplashView(Window& window,
                                                      const SplashDescription& description) = 0;
  // Creates the web view filling the window's content view (resizing with it), hidden, ordered
  // directly below `below` when given. nullptr when the window has no content view.
  virtual std::unique_ptr<WebView> createWebView(Window& window,
                                                 const WebViewConfiguration& configuration,
                                                 SplashView* below) = 0;
  virtual std::unique_ptr<StatusItem> createStatusItem(const StatusItemDescription& description,
                                                       const MenuDescription& menu) = 0;

  // True while the left (primary) mouse button is held down, as the system sees it now.
  virtual bool isLeftMouseButtonDown() = 0;
  // Calls `handler` with every left-button-down event the application receives, before it is
  // delivered as usual (the monitor never swallows events).
  virtual std::unique_ptr<EventMonitor> addLocalMouseDownMonitor(
      std::function<void(EventRef)> handler) = 0;

  // Shows the alert (modal, or as a window-modal dialog); `onClose` runs once it was dismissed.
  virtual void showAlert(const AlertDescription& alert, std::function<void()> onClose) = 0;

  // From now on, what the user does with the application's notifications reaches
  // AppDelegate::didReceiveNotificationResponse, and a notification posted while the application
  // is in front shows as `inFront` says. Only inside a bundle (AppKit: the notification center
  // raises an exception without a bundle identifier).
  virtual void receiveNotificationResponses(const NotificationPresentation& inFront) = 0;
  // Asks for permission to show alerts with sound. `completion` may run on any thread.
  virtual void requestNotificationAuthorization(std::function<void(bool granted)> completion) = 0;
  // Delivers a notification at once; a new identifier never replaces an earlier notification.
  virtual void addNotification(const std::string& identifier, const std::string& title,
                               const std::string& body) = 0;

  // Folder picker as a sheet on `window`; `completion` gets how it ended.
  virtual void beginFolderPicker(Window& window, const FolderPickerDescription& description,
                                 std::function<void(FolderPickerAnswer)> completion) = 0;

  // Calls `changed` on the main thread whenever the file at `path` is written, created, removed
  // or replaced; nullptr where files are not watched.
  virtual std::unique_ptr<FileWatch> watchFile(const std::filesystem::path& path,
                                               std::function<void()> changed) {
    (void)path;
    (void)changed;
    return nullptr;
  }

  // Opens an address with the default handler (browser). As with WebView::load, an address the
  // toolkit cannot parse opens nothing, as a malformed link does.
  virtual void openURL(const std::string& url) = 0;
  // Shows a folder in the file manager (Finder, the desktop's directory handler); never hands
  // the path to any other application.
  virtual void openFolder(const std::filesystem::path& folder) = 0;

  // Queues work on the main thread's loop, in order (any thread).
  virtual void dispatchMain(std::function<void()> work) = 0;
  // Queues work on the main thread's loop once `delay` has passed (any thread).
  virtual void dispatchMainAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  // Queues work on a background thread of user-initiated priority (any thread).
  virtual void dispatchBackground(std::function<void()> work) = 0;
};

// AppDelegate entry points a backend calls (see app_delegate.h; a toolkit object that may call
// after the delegate has gone holds an AppDelegateLink, delegate_link.h, which answers for it):
//   applicationWillFinishLaunching()           from runEventLoop, once, before it has launched
//   applicationDidFinishLaunching()            from runEventLoop, once
//   applicationDidBecomeActive()               the application became the active one
//   applicationShouldHandleReopen(bool)        Dock icon clicked / application activated again
//   laterCopyAskedToComeForward()              a later copy of the application was started
//   applicationWillTerminate()                 from terminate(), and on a system quit (never delayed)
//   windowShouldClose() -> bool                close request; false: keep the window
//   windowDidBecomeKey(), windowDidMiniaturize(), windowDidDeminiaturize()
//   menuWillOpen()                             the status item's menu is about to open
//   statusItemHostChanged(bool)                a tray host came or went
//   performMenuAction(MenuAction)              Open, Music, Folder, Website, Exit
//   webViewDidCommitNavigation(url)            the main frame's new document; its address
//   webViewDidFinishNavigation()
//   webViewDidFailNavigation(const LoadFailure&)      main frame only
//   webContentProcessDidTerminate(WebProcessEnd)
//   webContentProcessResponsivenessChanged(bool)   where the engine tells (GTK)
//   decidePolicyForNavigationAction(const NavigationAction&) -> NavigationPolicy
//   decidePolicyForNavigationResponse(const NavigationResponse&) -> NavigationPolicy
//   createWebViewForNavigationAction(const NavigationAction&)   never creates a view
//   acceptsPageMessageLength(size_t) -> bool   before converting a UTF-16 body
//   didReceiveScriptMessage(const ScriptMessage&)
//   didReceiveNotificationResponse(NotificationResponse)   where the toolkit tells

}  // namespace virelo::shell
