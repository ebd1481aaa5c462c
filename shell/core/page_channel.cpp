#include "page_channel.h"

#include <nlohmann/json.hpp>

#include "bootstrap.h"
#include "navigation.h"

namespace virelo::shell {
namespace {

constexpr const char* kMessageHandlerName = "virelo";

}  // namespace

bool PageActionLimit::admit(std::chrono::steady_clock::time_point now) {
  if (last_ && now - *last_ < kPageActionInterval) return false;
  last_ = now;
  return true;
}

PageChannel::PageChannel(Platform& platform) : platform_(platform) {}

PageChannel::~PageChannel() = default;

void PageChannel::handle(std::string type, Handler handler) {
  handlers_[std::move(type)] = std::move(handler);
}

bool PageChannel::createView(Window& window, SplashView* splash, std::string userScript) {
  WebViewConfiguration configuration;
  configuration.mediaRequiresUserGesture = false;
  configuration.developerExtrasEnabled = false;
  configuration.messageHandlerName = kMessageHandlerName;
  configuration.userScript = std::move(userScript);
  configuration.drawsBackground = false;

  if (!window.contentBounds()) return false;
  webView_ = platform_.createWebView(window, configuration, splash);
  return webView_ != nullptr;
}

bool PageChannel::warmUp(Window& window, SplashView* splash) {
  if (webView_) return true;
  // No bootstrap yet: the port and the origin it allows are known only once the host names them.
  if (!createView(window, splash, {})) return false;
  warmingUp_ = true;
  showsWarmUp_ = true;
  pageIsLive_ = false;
  webView_->load(kWarmUpAddress);
  return true;
}

bool PageChannel::attach(Window& window, SplashView* splash, int64_t port,
                         const std::string& token) {
  port_ = port;
  warmingUp_ = false;
  if (webView_) {
    // What the view shows (the warm-up document, or the old host's page) stays until the new
    // page commits; nothing it asks for counts meanwhile.
    pageIsLive_ = false;
    awaitingNewPage_ = true;
    webView_->setUserScript(pageBootstrapScript(port, token));
    loadStartPage();
    return true;
  }
  if (!createView(window, splash, pageBootstrapScript(port, token))) return false;
  loadStartPage();
  return true;
}

void PageChannel::loadStartPage() {
  const std::string start = hostBaseAddress(port_) + "/";
  if (urlScheme(start)) webView_->load(start);
}

void PageChannel::hostGone() {
  port_ = 0;
  pageIsLive_ = false;
  awaitingNewPage_ = false;
  if (!webView_) return;
  // Its reconnects would carry the token to the old port. The bootstrap hears it first, for the
  // engines that end the document only once the blank one commits.
  webView_->evaluateJavaScript(kHostGoneScript);
  warmingUp_ = true;
  showsWarmUp_ = true;
  webView_->discardPage();
}

void PageChannel::confirmHost() {
  if (webView_ && !showsWarmUp_) webView_->evaluateJavaScript(kHostConfirmedScript);
}

bool PageChannel::isHostPage(const std::string& url) const {
  return port_ > 0 && isHostAddress(url, hostBaseAddress(port_));
}

bool PageChannel::isStartPage(const std::string& url) const {
  return isHostPage(url) && urlPath(url) == "/";
}

void PageChannel::awaitNewPage() {
  pageIsLive_ = false;
  awaitingNewPage_ = port_ > 0;
}

void PageChannel::reloadStartPage() {
  if (!webView_ || port_ <= 0) return;
  awaitNewPage();
  loadStartPage();
}

void PageChannel::didCommitNavigation(const std::optional<std::string>& url) {
  if (awaitingNewPage_ && url && isHostPage(*url)) {
    awaitingNewPage_ = false;
    pageIsLive_ = true;
    showsWarmUp_ = false;
  }
}

void PageChannel::postToPage(const nlohmann::json& event) {
  if (!webView_ || showsWarmUp_) return;
  const std::string script = shellEventScript(event);
  if (!script.empty()) webView_->evaluateJavaScript(script);
}

void PageChannel::postToPage(const char* type) { postToPage(nlohmann::json{{"type", type}}); }

void PageChannel::didReceiveScriptMessage(const ScriptMessage& message) {
  if (!pageIsLive_ || message.name != kMessageHandlerName || !message.body) return;
  // Checked before parsing: every message is parsed on the main thread.
  if (message.body->size() > kMaxPageMessageBytes) return;
  const auto json = nlohmann::json::parse(*message.body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return;
  const auto typeIt = json.find("type");
  if (typeIt == json.end() || !typeIt->is_string()) return;
  const auto handler = handlers_.find(typeIt->get_ref<const std::string&>());
  if (handler != handlers_.end()) handler->second(json);
}

NavigationPolicy PageChannel::decidePolicyForNavigationAction(const NavigationAction& action) {
  if (!action.url) return NavigationPolicy::Cancel;
  if (warmingUp_ && *action.url == kWarmUpAddress) return NavigationPolicy::Allow;
  if (port_ > 0 && isHostAddress(*action.url, hostBaseAddress(port_)))
    return NavigationPolicy::Allow;
  if (pageIsLive_ && action.linkActivated && isHttpsUrl(*action.url)) openExternalPage(*action.url);
  return NavigationPolicy::Cancel;
}

void PageChannel::createWebViewForNavigationAction(const NavigationAction& action) {
  if (pageIsLive_ && action.url && isHttpsUrl(*action.url)) openExternalPage(*action.url);
}

// A page can click links by script as fast as it likes; the browser opens at most one a second.
void PageChannel::openExternalPage(const std::string& url) {
  if (externalPages_.admit(platform_.monotonicNow())) platform_.openURL(url);
}

}  // namespace virelo::shell
