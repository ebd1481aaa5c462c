// The page channel on its own: dispatch by type, shell events, the web view it attaches.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_platform.h"
#include "page_channel.h"

namespace virelo::shell {
namespace {

using test_support::FakePlatform;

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

}  // namespace
}  // namespace virelo::shell
