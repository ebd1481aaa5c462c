#pragma once
// The channel between the shell and its page: the web view with the bootstrap script, page
// messages dispatched through a table by their "type", shell events sent back, and which
// addresses the view may show.
//
// Threading: main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform.h"

namespace virelo::shell {

// Shell events, the page's side of every change the shell tells it about.
inline constexpr const char* kEventWindowShown = "window-shown";
inline constexpr const char* kEventWindowHidden = "window-hidden";
inline constexpr const char* kEventWindowFocus = "window-focus";
inline constexpr const char* kEventToggleMute = "toggle-mute";
inline constexpr const char* kEventConfirmClose = "confirm-close";
inline constexpr const char* kEventFolderPicked = "folder-picked";  // with "path"

// The document the web view loads while the host starts: the engine starts on it, and nothing in
// it is the host's page.
inline constexpr const char* kWarmUpAddress = "about:blank";

// What the page may cause: at most one of each kind of action per interval.
inline constexpr std::chrono::seconds kPageActionInterval{1};

// Lets one action through per kPageActionInterval; the rest are dropped.
class PageActionLimit {
 public:
  bool admit(std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

class PageChannel {
 public:
  // The message's own object, its "type" a string.
  using Handler = std::function<void(const nlohmann::json& message)>;

  explicit PageChannel(Platform& platform);
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // Messages of `type` go to `handler`; any other type is ignored.
  void handle(std::string type, Handler handler);

  // Creates the web view over `window`, below `splash`, without a bootstrap, and loads the blank
  // warm-up document into it, so that the engine's processes start before the host names its
  // port. Nothing the view shows is acted on, and no shell event is sent, until a host's page has
  // replaced that document. False when there is no view (the window has no content view).
  bool warmUp(Window& window, SplashView* splash);
  // Loads the page of the host on `port` with the bootstrap for it. Without a view (no warm-up)
  // it creates one over `window`, below `splash`; with one it replaces the view's bootstrap, and
  // the page it loads is acted on once its document has replaced the one shown. False when there
  // is no view (the window has no content view).
  bool attach(Window& window, SplashView* splash, int64_t port, const std::string& token);
  WebView* webView() const { return webView_.get(); }
  // The page may only show the host on this port.
  void setHostPort(int64_t port) { port_ = port; }
  // The host ended: its page is discarded at once, so that nothing of it reaches the host's
  // port, which any program may take now; the blank document takes its place until attach()
  // names another host. Until then the view may show nothing else, and nothing is acted on.
  void hostGone();
  // The host still runs: the page's bootstrap may hand the token to new sockets again.
  void confirmHost();
  // The view shows a new document from `url`.
  void didCommitNavigation(const std::optional<std::string>& url);
  // Whether `url` is the page of the host the view belongs to now.
  bool isHostPage(const std::string& url) const;
  // Whether `url` is that host's start page, the one the shell loads (not a page it leads to).
  bool isStartPage(const std::string& url) const;
  // Nothing the page asks for is done until a document of the same host commits again.
  void awaitNewPage();
  // The host's page again, from the same origin with the same bootstrap; the document shown
  // causes nothing meanwhile.
  void reloadStartPage();
  // Whether what the page asks for is acted on.
  bool pageIsLive() const { return pageIsLive_; }

  // Sends a shell event; without a view it does nothing.
  void postToPage(const nlohmann::json& event);
  void postToPage(const char* type);

  void didReceiveScriptMessage(const ScriptMessage& message);
  NavigationPolicy decidePolicyForNavigationAction(const NavigationAction& action);
  void createWebViewForNavigationAction(const NavigationAction& action);

 private:
  void openExternalPage(const std::string& url);
  void loadStartPage();
  bool createView(Window& window, SplashView* splash, std::string userScript);

  Platform& platform_;
  std::unique_ptr<WebView> webView_;
  int64_t port_ = 0;
  bool pageIsLive_ = true;
  bool awaitingNewPage_ = false;
  bool warmingUp_ = false;    // from warmUp() or a host's end until a host is named
  bool showsWarmUp_ = false;  // until a host's page has replaced the blank document
  std::map<std::string, Handler, std::less<>> handlers_;
  PageActionLimit externalPages_;
};

}  // namespace virelo::shell
