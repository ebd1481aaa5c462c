// The page channel on its own: dispatch by type and what never reaches a handler, shell events,
// the web view it attaches, and which addresses the view may show or the browser may open.
#include <tuple>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bootstrap.h"
#include "fake_platform.h"
#include "page_channel.h"

namespace virelo::shell {
namespace {

using test_support::FakePlatform;

std::string repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A minimise message padded to exactly `bytes` bytes, with the padding made of `unit`.
std::string minimiseOfSize(size_t bytes, const std::string& unit = "x") {
  const std::string head = R"({"type":"window:minimize","pad":")", tail = R"("})";
  std::string pad = repeat(unit, (bytes - head.size() - tail.size()) / unit.size());
  pad.append(bytes - head.size() - tail.size() - pad.size(), 'x');
  return head + pad + tail;
}

TEST(PageChannel, DispatchesByTypeToTheLastHandler) {
  FakePlatform platform;
  PageChannel page(platform);
  std::vector<std::string> seen;
  page.handle("a", [&](const nlohmann::json&) { seen.push_back("first a"); });
  page.handle("a", [&](const nlohmann::json& m) { seen.push_back("a " + m.value("x", "")); });
  page.handle("b", [&](const nlohmann::json& m) { seen.push_back("b " + m.dump()); });
  for (const char* body :
       {R"({"type":"a","x":"1"})", R"({"type":"b"})", R"({"type":"c"})", R"({"type":"A"})"})
    page.didReceiveScriptMessage({"virelo", body});
  EXPECT_EQ(seen, (std::vector<std::string>{"a 1", R"(b {"type":"b"})"}));
}

TEST(PageChannel, MalformedOrOversizedMessagesReachNoHandler) {
  FakePlatform platform;
  PageChannel page(platform);
  int minimised = 0;
  page.handle("window:minimize", [&](const nlohmann::json&) { ++minimised; });
  struct Case {
    std::string body;
    bool acts;
  } cases[] = {
      {R"({"type":"window:minimize"})", true},
      {R"({"type":"Window:Minimize"})", false},
      {R"({"type":"window:minimize "})", false},
      {R"({"type":5})", false},
      {R"({"kind":"window:minimize"})", false},
      {R"(["window:minimize"])", false},
      {R"("window:minimize")", false},
      {"{not json", false},
      {minimiseOfSize(kMaxPageMessageBytes), true},
      {minimiseOfSize(kMaxPageMessageBytes + 1), false},
      {minimiseOfSize(4 * 1024 * 1024), false},
      // Fewer characters than the bound, more bytes: the bound is on bytes.
      {minimiseOfSize(kMaxPageMessageBytes + 3, "\xe2\x82\xac"), false},
  };
  for (const auto& c : cases) {
    minimised = 0;
    page.didReceiveScriptMessage({"virelo", c.body});
    EXPECT_EQ(minimised, c.acts ? 1 : 0) << c.body.substr(0, 80) << " (" << c.body.size() << ")";
  }
  minimised = 0;
  page.didReceiveScriptMessage({"virelo", std::nullopt});  // an object posted directly
  page.didReceiveScriptMessage({"other", R"({"type":"window:minimize"})"});
  EXPECT_EQ(minimised, 0);
}

TEST(PageChannel, EventsReachOnlyAnAttachedView) {
  FakePlatform platform;
  PageChannel page(platform);
  page.postToPage(kEventWindowShown);  // no view yet: dropped
  auto window = platform.createWindow(WindowDescription{});
  ASSERT_TRUE(page.attach(*window, nullptr, 4321, "t"));
  EXPECT_EQ(page.webView(), platform.webView);
  page.postToPage(kEventWindowShown);
  page.postToPage(nlohmann::json{{"type", kEventFolderPicked}, {"path", "/p"}});
  EXPECT_EQ(platform.shellEvents(),
            (std::vector<nlohmann::json>{{{"type", "window-shown"}},
                                         {{"type", "folder-picked"}, {"path", "/p"}}}));
  EXPECT_EQ(page.decidePolicyForNavigationAction({"http://127.0.0.1:4321/x", false}),
            NavigationPolicy::Allow);
}

TEST(PageChannel, AttachLoadsTheHostPageBelowTheSplash) {
  FakePlatform platform;
  PageChannel page(platform);
  auto window = platform.createWindow(WindowDescription{});
  auto splash = platform.buildSplashView(*window, SplashDescription{});
  ASSERT_TRUE(page.attach(*window, splash.get(), 43210, "s3cret"));
  ASSERT_TRUE(platform.webView);
  const auto& c = platform.webView->configuration;
  EXPECT_EQ(c.messageHandlerName, "virelo");
  EXPECT_FALSE(c.developerExtrasEnabled);
  EXPECT_FALSE(c.mediaRequiresUserGesture);
  EXPECT_FALSE(c.drawsBackground);
  EXPECT_EQ(c.userScript, pageBootstrapScript(43210, "s3cret"));
  EXPECT_NE(c.userScript.find("\"http://127.0.0.1:43210\""), std::string::npos);
  EXPECT_NE(c.userScript.find("\"s3cret\""), std::string::npos);
  EXPECT_EQ(platform.webView->below, platform.splash);
  EXPECT_TRUE(platform.webView->hidden);
  EXPECT_EQ(platform.webView->loads,
            (std::vector<std::string>{"http://127.0.0.1:43210/"}));
  EXPECT_TRUE(platform.webView->scripts.empty());
}

TEST(PageChannel, AfterItsHostEndedThePageCausesNothingUntilTheNextHostsPageCommits) {
  FakePlatform platform;
  PageChannel page(platform);
  int minimised = 0;
  page.handle("window:minimize", [&](const nlohmann::json&) { ++minimised; });
  auto window = platform.createWindow(WindowDescription{});
  ASSERT_TRUE(page.attach(*window, nullptr, 4321, "t0k"));
  test_support::FakeWebView* view = platform.webView;

  // What the page gets done: a message, a followed link and a new window, and where it may go.
  using P = NavigationPolicy;
  auto probe = [&] {
    minimised = 0;
    platform.calls.clear();
    page.didReceiveScriptMessage({"virelo", R"({"type":"window:minimize"})"});
    platform.now += kPageActionInterval;
    page.decidePolicyForNavigationAction({"https://virelo.app/", true});
    platform.now += kPageActionInterval;
    page.createWebViewForNavigationAction({"https://virelo.app/", false});
    return std::tuple(minimised, platform.count("openURL"),
                      page.decidePolicyForNavigationAction({"http://127.0.0.1:4321/", false}),
                      page.decidePolicyForNavigationAction({"http://127.0.0.1:5555/", false}));
  };
  EXPECT_EQ(probe(), std::tuple(1, 2u, P::Allow, P::Cancel));

  page.hostGone();
  EXPECT_EQ(probe(), std::tuple(0, 0u, P::Cancel, P::Cancel));

  ASSERT_TRUE(page.attach(*window, nullptr, 5555, "t0k"));
  EXPECT_EQ(platform.webView, view);
  EXPECT_EQ(view->configuration.userScript, pageBootstrapScript(5555, "t0k"));
  EXPECT_EQ(view->loads.back(), "http://127.0.0.1:5555/");
  // Until the new page's document replaces the old one, the old page is still there.
  for (const std::optional<std::string>& committed :
       {std::optional<std::string>(), std::optional<std::string>("http://127.0.0.1:4321/")}) {
    page.didCommitNavigation(committed);
    EXPECT_EQ(probe(), std::tuple(0, 0u, P::Cancel, P::Allow)) << committed.value_or("(none)");
  }
  page.didCommitNavigation("http://127.0.0.1:5555/");
  EXPECT_EQ(probe(), std::tuple(1, 2u, P::Cancel, P::Allow));
}

TEST(PageChannel, TheWarmUpViewCausesNothingAndLoadsTheHostPageOnlyWithItsBootstrap) {
  FakePlatform platform;
  PageChannel page(platform);
  int minimised = 0;
  page.handle("window:minimize", [&](const nlohmann::json&) { ++minimised; });
  auto window = platform.createWindow(WindowDescription{});
  auto splash = platform.buildSplashView(*window, SplashDescription{});
  ASSERT_TRUE(page.warmUp(*window, splash.get()));
  test_support::FakeWebView* view = platform.webView;
  ASSERT_TRUE(view);
  EXPECT_EQ(view->below, platform.splash);
  EXPECT_TRUE(view->hidden);
  EXPECT_EQ(view->configuration.messageHandlerName, "virelo");
  EXPECT_EQ(view->loads, (std::vector<std::string>{"about:blank"}));
  EXPECT_EQ(view->scriptsAtLoad, std::vector<std::string>{""});

  // What the view shows, message, event, link or new window, gets nothing done.
  using P = NavigationPolicy;
  auto probe = [&] {
    minimised = 0;
    platform.calls.clear();
    view->scripts.clear();
    page.didReceiveScriptMessage({"virelo", R"({"type":"window:minimize"})"});
    page.postToPage(kEventWindowShown);
    platform.now += kPageActionInterval;
    page.decidePolicyForNavigationAction({"https://virelo.app/", true});
    platform.now += kPageActionInterval;
    page.createWebViewForNavigationAction({"https://virelo.app/", false});
    return std::tuple(minimised, view->scripts.size(), platform.count("openURL"),
                      page.decidePolicyForNavigationAction({"about:blank", false}),
                      page.decidePolicyForNavigationAction({"http://127.0.0.1:4321/", false}));
  };
  EXPECT_EQ(probe(), std::tuple(0, 0u, 0u, P::Allow, P::Cancel));
  page.didCommitNavigation("about:blank");
  EXPECT_EQ(probe(), std::tuple(0, 0u, 0u, P::Allow, P::Cancel));

  // The host's page goes into the same view, with the bootstrap in place before it loads.
  ASSERT_TRUE(page.attach(*window, splash.get(), 4321, "t0k"));
  EXPECT_EQ(platform.webView, view);
  EXPECT_EQ(platform.count("createWebView"), 0u);
  ASSERT_EQ(view->loads.size(), 2u);
  EXPECT_EQ(view->loads[1], "http://127.0.0.1:4321/");
  EXPECT_EQ(view->scriptsAtLoad[1], pageBootstrapScript(4321, "t0k"));
  // A warm-up document committing late is still not the page, and may no longer load.
  page.didCommitNavigation("about:blank");
  EXPECT_EQ(probe(), std::tuple(0, 0u, 0u, P::Cancel, P::Allow));
  page.didCommitNavigation("http://127.0.0.1:4321/");
  EXPECT_EQ(probe(), std::tuple(1, 1u, 2u, P::Cancel, P::Allow));
}

TEST(PageChannel, NoContentViewNoWebView) {
  FakePlatform platform;
  PageChannel page(platform);
  auto window = platform.createWindow(WindowDescription{});
  platform.window->hasContentView = false;
  platform.calls.clear();
  EXPECT_FALSE(page.warmUp(*window, nullptr));
  EXPECT_FALSE(page.attach(*window, nullptr, 8080, "t"));
  EXPECT_FALSE(page.webView());
  EXPECT_FALSE(platform.called("createWebView"));
}

TEST(PageChannel, NavigationPolicy) {
  FakePlatform platform;
  PageChannel page(platform);
  struct Case {
    std::optional<std::string> url;
    bool link;
    NavigationPolicy policy;
    bool opensBrowser;
    int64_t port = 80;
  } cases[] = {
      // The engine writes the default port away: http://127.0.0.1/ is the host on port 80.
      {"http://127.0.0.1/", false, NavigationPolicy::Allow, false},
      {"http://127.0.0.1", false, NavigationPolicy::Allow, false},
      {"http://127.0.0.1/next.html?x=1#a", true, NavigationPolicy::Allow, false},
      {"HTTP://127.0.0.1/", false, NavigationPolicy::Allow, false},
      {"http://user@127.0.0.1/", true, NavigationPolicy::Cancel, false},
      {"http://user:pw@127.0.0.1:80/", true, NavigationPolicy::Cancel, false},
      {"https://127.0.0.1:80/", false, NavigationPolicy::Cancel, false},
      {"http://127.0.0.2/", true, NavigationPolicy::Cancel, false},
      {"http://[::1]:80/", true, NavigationPolicy::Cancel, false},
      {"http://localhost/", true, NavigationPolicy::Cancel, false},
      {"http://127.0.0.1:43210/launcher", true, NavigationPolicy::Allow, false, 43210},
      {"http://127.0.0.1/", true, NavigationPolicy::Cancel, false, 43210},
      {"http://127.0.0.1:432100/", true, NavigationPolicy::Cancel, false, 43210},
      {"http://127.0.0.1:80", false, NavigationPolicy::Allow, false},
      {"http://127.0.0.1:80/", false, NavigationPolicy::Allow, false},
      {"http://127.0.0.1:80/settings?tab=2", true, NavigationPolicy::Allow, false},
      {"http://127.0.0.1:80?x", false, NavigationPolicy::Allow, false},
      {"http://127.0.0.1:80#top", false, NavigationPolicy::Allow, false},
      {"http://127.0.0.1:8080/", true, NavigationPolicy::Cancel, false},  // another local service
      {"http://127.0.0.1:80@evil.test/", true, NavigationPolicy::Cancel, false},
      {"http://localhost:80/", true, NavigationPolicy::Cancel, false},
      {"https://virelo.app/news", true, NavigationPolicy::Cancel, true},
      {"HTTPS://virelo.app/", true, NavigationPolicy::Cancel, true},
      {"https://virelo.app/news", false, NavigationPolicy::Cancel, false},  // scripted
      {"http://virelo.app/", true, NavigationPolicy::Cancel, false},
      {"mailto:a@b.test", true, NavigationPolicy::Cancel, false},
      {std::nullopt, true, NavigationPolicy::Cancel, false},
  };
  for (const auto& c : cases) {
    platform.calls.clear();
    platform.now += kPageActionInterval;
    page.setHostPort(c.port);
    EXPECT_EQ(page.decidePolicyForNavigationAction({c.url, c.link}), c.policy)
        << c.url.value_or("(none)");
    EXPECT_EQ(platform.count("openURL"), c.opensBrowser ? 1u : 0u) << c.url.value_or("(none)");
  }
}

TEST(PageChannel, NewWindowRequestsOpenOnlyHttpsOutside) {
  FakePlatform platform;
  PageChannel page(platform);
  page.setHostPort(80);
  struct Case {
    std::optional<std::string> url;
    bool opens;
  } cases[] = {
      {"https://virelo.app/help", true},
      {"http://127.0.0.1:80/", false},
      {"ftp://x.test/", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    platform.calls.clear();
    page.createWebViewForNavigationAction({c.url, false});
    EXPECT_EQ(platform.count("openURL"), c.opens ? 1u : 0u) << c.url.value_or("(none)");
    EXPECT_EQ(platform.count("create"), 0u);
  }
}

}  // namespace
}  // namespace virelo::shell
