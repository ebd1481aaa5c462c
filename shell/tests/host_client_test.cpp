// Status decoding, the HTTP client's restrictions, and the delegate's exit, kill and game-folder
// flows against a real local server (the requests themselves: host_control_test).
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_delegate.h"
#ifndef __APPLE__
#include <dlfcn.h>

#include "curl_loader.h"
#endif
#include "curl_restrictions.h"
#include "fake_platform.h"
#include "http_stub.h"

namespace virelo::shell {
namespace {

using test_support::FakePlatform;
using test_support::HttpStub;

const std::string kStatus =
    R"({"gameRunning":true,"gameDirectory":"/games/v","language":"de","siteUrl":"https://example.test/","launcherVersion":"1.0","extra":[1,2]})";

TEST(HostStatus, StrictDecoding) {
  struct Case {
    std::string body;
    bool decodes;
  } cases[] = {
      {kStatus, true},
      {R"({"gameRunning":false,"gameDirectory":"","language":"","siteUrl":"","launcherVersion":""})",
       true},
      {R"({"gameRunning":true,"gameDirectory":"/g","language":"de","siteUrl":"https://x"})", false},
      {R"({"gameRunning":"true","gameDirectory":"/g","language":"de","siteUrl":"s","launcherVersion":"1"})",
       false},
      {R"({"gameRunning":1,"gameDirectory":"/g","language":"de","siteUrl":"s","launcherVersion":"1"})",
       false},
      {R"({"gameRunning":true,"gameDirectory":null,"language":"de","siteUrl":"s","launcherVersion":"1"})",
       false},
      {R"({"gameRunning":true,"gameDirectory":"/g","language":5,"siteUrl":"s","launcherVersion":"1"})",
       false},
      {R"([{"gameRunning":true}])", false},
      {"", false},
      {"{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeHostStatus(c.body).has_value(), c.decodes) << c.body;
  EXPECT_EQ(decodeHostStatus(kStatus),
            (HostStatusResponse{true, "/games/v", "de", "https://example.test/", "1.0"}));
}

class HostClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delegate = std::make_shared<AppDelegate>(platform);
    platform.delegate = delegate.get();
    delegate->showLauncherWindow();
    delegate->attachWebView(80);
  }

  FakePlatform platform;
  std::shared_ptr<AppDelegate> delegate;
};

// libcurl's setter, except for the options an older or reduced libcurl does not know; what it
// applied, by option, as text.
class RefusingSetter : public CurlOptionSetter {
 public:
  explicit RefusingSetter(std::vector<CURLoption> refused) : refused_(std::move(refused)) {}
  CURLcode setText(CURL* e, CURLoption o, const char* v) override {
    if (isRefused(o)) return CURLE_UNKNOWN_OPTION;
    const CURLcode r = CurlOptionSetter::setText(e, o, v);
    if (r == CURLE_OK) applied[o] = v ? std::string("\"") + v + "\"" : "null";
    return r;
  }
  CURLcode setNumber(CURL* e, CURLoption o, long v) override {
    if (isRefused(o)) return CURLE_UNKNOWN_OPTION;
    const CURLcode r = CurlOptionSetter::setNumber(e, o, v);
    if (r == CURLE_OK) applied[o] = std::to_string(v);
    return r;
  }
  std::map<CURLoption, std::string> applied;

 private:
  bool isRefused(CURLoption o) const {
    return std::find(refused_.begin(), refused_.end(), o) != refused_.end();
  }
  std::vector<CURLoption> refused_;
};

TEST(PlainHttpOnly, EveryRestrictionAppliedOrTheTransferRefused) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const CURLoption bitMask = CURLOPT_PROTOCOLS;
#pragma GCC diagnostic pop
  // Not only set, but to what: HTTP alone, no proxy for any host, no redirect followed.
  const std::map<CURLoption, std::string> restricted = {
      {CURLOPT_PROXY, "\"\""}, {CURLOPT_NOPROXY, "\"*\""}, {CURLOPT_FOLLOWLOCATION, "0"}};
  auto with = [&](CURLoption option, std::string value) {
    auto all = restricted;
    all[option] = std::move(value);
    return all;
  };
  struct Case {
    const char* libcurl;
    std::vector<CURLoption> refused;
    bool applies;
    std::map<CURLoption, std::string> applied;
  } cases[] = {
      {"current", {}, true, with(CURLOPT_PROTOCOLS_STR, "\"http\"")},
      {"before 7.85 (macOS 11: 7.64.1)",
       {CURLOPT_PROTOCOLS_STR},
       true,
       with(bitMask, std::to_string(CURLPROTO_HTTP))},
      {"without either protocol option", {CURLOPT_PROTOCOLS_STR, bitMask}, false, {}},
      {"without NOPROXY", {CURLOPT_NOPROXY}, false, {}},
      {"without PROXY", {CURLOPT_PROXY}, false, {}},
      {"without FOLLOWLOCATION", {CURLOPT_FOLLOWLOCATION}, false, {}},
  };
  for (const auto& c : cases) {
    CURL* easy = curl_easy_init();
    ASSERT_TRUE(easy);
    RefusingSetter setter(c.refused);
    EXPECT_EQ(restrictToPlainHttp(easy, setter), c.applies) << c.libcurl;
    if (c.applies) {
      EXPECT_EQ(setter.applied, c.applied) << c.libcurl;
      // Restricted for real: any other scheme is refused by libcurl itself.
      curl_easy_setopt(easy, CURLOPT_URL, "file:///dev/null");
      EXPECT_EQ(curl_easy_perform(easy), CURLE_UNSUPPORTED_PROTOCOL) << c.libcurl;
    }
    curl_easy_cleanup(easy);
  }
}

TEST(PlainHttpOnly, ARedirectIsTheAnswerAndNotFollowed) {
  HttpStub elsewhere(200, R"({"gameRunning":false})");
  HttpStub host(302, "", true, 0,
                "Location: http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/x\r\n");
  CURL* easy = curl_easy_init();
  ASSERT_TRUE(easy);
  ASSERT_TRUE(restrictToPlainHttp(easy));
  const std::string url = "http://127.0.0.1:" + std::to_string(host.port()) + "/shell/status";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
  EXPECT_EQ(curl_easy_perform(easy), CURLE_OK);
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  EXPECT_EQ(code, 302);
  curl_easy_cleanup(easy);
  EXPECT_EQ(host.requests().size(), 1u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

#ifndef __APPLE__
// Every function the shell calls resolves in the library it loads; one that cannot load says why.
TEST(CurlLoader, ResolvesEveryFunctionOrSaysWhy) {
  const auto found = curl_loader::probe(curl_loader::kLibrary);
  EXPECT_TRUE(found.loaded) << found.error;
  // The reason is the loader's own, not only the name.
  const char* kAbsent = "libvirelo-absent.so.0";
  const auto absent = curl_loader::probe(kAbsent);
  EXPECT_FALSE(absent.loaded);
  ASSERT_EQ(dlopen(kAbsent, RTLD_LAZY | RTLD_LOCAL), nullptr);
  const std::string reason = dlerror();
  EXPECT_NE(reason, kAbsent);
  EXPECT_EQ(absent.error, reason);
}
#endif

TEST_F(HostClientTest, OpenGameFolderCreatesAndShowsTheHostsFolder) {
  const auto folder = platform.temp / "games" / "not yet";
  nlohmann::json status = nlohmann::json::parse(kStatus);
  status["gameDirectory"] = folder.string();
  HttpStub stub(200, status.dump());
  delegate->hostControl().setHost(stub.port(), "t0k");
  delegate->hostControl().setCurrentGameDirectory("/last/known");
  delegate->didReceiveScriptMessage({"virelo", R"({"type":"open-game-folder"})"});
  ASSERT_TRUE(platform.runMainUntil([&] { return platform.count("openFolder") > 0; }));
  EXPECT_TRUE(platform.called("openFolder " + folder.string()));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(delegate->hostControl().currentGameDirectory(), folder.string());
}

TEST_F(HostClientTest, ExitFlowAsksThePageOnlyWhileAGameRuns) {
  struct Case {
    std::string body;
    bool confirm;
  } cases[] = {
      {kStatus, true},
      {R"({"gameRunning":false,"gameDirectory":"","language":"","siteUrl":"","launcherVersion":""})",
       false},
      {R"({"gameRunning":true,"gameDirectory":"/x"})", false},  // no status: quit at once
  };
  for (const auto& c : cases) {
    FakePlatform p;
    auto d = std::make_shared<AppDelegate>(p);
    p.delegate = d.get();
    d->showLauncherWindow();
    d->attachWebView(80);
    p.calls.clear();
    HttpStub stub(200, c.body);
    d->hostControl().setHost(stub.port(), "t0k");
    d->handleExitAction();
    ASSERT_TRUE(p.runMainUntil([&] { return p.terminateCount > 0 || !p.shellEvents().empty(); }));
    if (c.confirm) {
      EXPECT_EQ(p.terminateCount, 0);
      EXPECT_FALSE(d->forceQuit());
      EXPECT_TRUE(p.called("window.show"));
      EXPECT_EQ(p.shellEventTypes(), (std::vector<std::string>{"window-shown", "confirm-close"}));
    } else {
      EXPECT_EQ(p.terminateCount, 1);
      EXPECT_TRUE(d->forceQuit());
      EXPECT_TRUE(p.shellEvents().empty());
    }
  }
}

TEST_F(HostClientTest, WithoutAPortEveryQuitIsImmediate) {
  delegate->handleExitAction();
  EXPECT_EQ(platform.terminateCount, 0);  // from the main queue, after the current event
  platform.drainMain();
  EXPECT_EQ(platform.terminateCount, 1);
  EXPECT_TRUE(delegate->forceQuit());

  FakePlatform p;
  auto d = std::make_shared<AppDelegate>(p);
  d->killGamesAndQuit();
  EXPECT_EQ(p.terminateCount, 1);
  EXPECT_TRUE(d->forceQuit());
}

TEST_F(HostClientTest, KillFlowQuitsAfterTheAnswer) {
  HttpStub stub(404, "nope");
  delegate->hostControl().setHost(stub.port(), "t0k");
  delegate->killGamesAndQuit();
  EXPECT_EQ(platform.terminateCount, 0);
  ASSERT_TRUE(platform.runMainUntil([&] { return platform.terminateCount > 0; }));
  EXPECT_TRUE(delegate->forceQuit());
}

}  // namespace
}  // namespace virelo::shell
