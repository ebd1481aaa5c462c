// Host control on its own: the status and kill-games requests against a real local server, what
// a status copies in, and the time-outs of a host that never answers.
#include <stdlib.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_platform.h"
#include "host_control.h"
#include "http_stub.h"

namespace virelo::shell {
namespace {

using namespace std::chrono_literals;
using test_support::FakePlatform;
using test_support::HttpStub;

const std::string kStatus =
    R"({"gameRunning":true,"gameDirectory":"/games/v","language":"de","siteUrl":"https://example.test/","launcherVersion":"1.0","extra":[1,2]})";

std::string requestLine(const std::string& request) {
  return request.substr(0, request.find("\r\n"));
}

class HostControlTest : public ::testing::Test {
 protected:
  // The status as the completion saw it; nullopt while the completion has not run.
  std::optional<std::optional<HostStatusResponse>> fetch() {
    std::optional<std::optional<HostStatusResponse>> got;
    control->fetchHostStatus([&](std::optional<HostStatusResponse> s) { got = s; });
    EXPECT_TRUE(platform.runMainUntil([&] { return got.has_value(); }));
    return got;
  }

  FakePlatform platform;
  std::shared_ptr<HostControl> control = std::make_shared<HostControl>(platform);
};

TEST_F(HostControlTest, WithoutAHostNothingIsAsked) {
  bool completed = false;
  control->fetchHostStatus([&](std::optional<HostStatusResponse> s) { completed = !s; });
  EXPECT_FALSE(completed);  // never before the call returned
  platform.drainMain();
  EXPECT_TRUE(completed);
  EXPECT_FALSE(control->killGames([] { ADD_FAILURE() << "nothing was asked"; }));
  platform.drainMain();
}

TEST_F(HostControlTest, StatusWithErrorCodeIsCopiedAndNoProxyIsUsed) {
  // A proxy in the environment would swallow the request: loopback never goes through one.
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  HttpStub stub(500, kStatus);
  control->setHost(stub.port(), "t0k");

  std::optional<std::optional<HostStatusResponse>> got;
  std::thread::id completionThread;
  control->fetchHostStatus([&](std::optional<HostStatusResponse> s) {
    got = s;
    completionThread = std::this_thread::get_id();
    // Copied before the completion runs.
    EXPECT_EQ(control->currentGameDirectory(), "/games/v");
  });
  EXPECT_FALSE(got);  // never before fetchHostStatus returned
  ASSERT_TRUE(platform.runMainUntil([&] { return got.has_value(); }));
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("ALL_PROXY");

  ASSERT_TRUE(*got);
  EXPECT_EQ(completionThread, std::this_thread::get_id());  // the main queue
  EXPECT_EQ(control->currentLanguage(), "de");
  EXPECT_EQ(control->currentSiteUrl(), "https://example.test/");
  ASSERT_EQ(stub.requests().size(), 1u);
  EXPECT_EQ(requestLine(stub.requests()[0]), "GET /shell/status?token=t0k HTTP/1.1");

  // An empty folder from the host empties the stored one.
  nlohmann::json status = nlohmann::json::parse(kStatus);
  status["gameDirectory"] = "";
  HttpStub empty(200, status.dump());
  control->setHost(empty.port(), "t0k");
  ASSERT_TRUE(fetch().value_or(std::nullopt));
  EXPECT_EQ(control->currentGameDirectory(), "");
}

TEST_F(HostControlTest, UndecodableStatusLeavesTheFieldsAlone) {
  HttpStub stub(200, R"({"gameRunning":true,"gameDirectory":"/x","language":"fr","siteUrl":"s"})");
  control->setHost(stub.port(), "t0k");
  control->setCurrentGameDirectory("/before");
  const auto got = fetch();
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_EQ(control->currentGameDirectory(), "/before");
  EXPECT_EQ(control->currentLanguage(), "en-GB");
}

TEST_F(HostControlTest, StatusBodyOverTheBoundOrCutShortIsNoStatus) {
  const auto padded = [](size_t bytes) {
    nlohmann::json status = nlohmann::json::parse(kStatus);
    status["pad"] = "";
    status["pad"] = std::string(bytes - status.dump().size(), 'p');
    return status.dump();
  };
  struct Case {
    size_t bytes;
    size_t missing;  // promised by Content-Length, never sent: a valid body that is not all
    bool decodes;
  } cases[] = {
      {kMaxAnswerBodyBytes, 0, true},
      {kMaxAnswerBodyBytes + 1, 0, false},
      {1000, 1, false},
  };
  for (const auto& c : cases) {
    HttpStub stub(200, padded(c.bytes), true, c.missing);
    control->setHost(stub.port(), "t0k");
    control->setCurrentLanguage("en-GB");
    const auto got = fetch();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->has_value(), c.decodes) << c.bytes << " + " << c.missing;
    EXPECT_EQ(control->currentLanguage(), c.decodes ? "de" : "en-GB") << c.bytes;
  }
}

TEST_F(HostControlTest, KillGamesPostsAndIsDoneAfterAnyAnswer) {
  HttpStub stub(404, "nope");
  control->setHost(stub.port(), "t0k");
  bool done = false;
  EXPECT_TRUE(control->killGames([&] { done = true; }));
  EXPECT_FALSE(done);
  ASSERT_TRUE(platform.runMainUntil([&] { return done; }));
  ASSERT_EQ(stub.requests().size(), 1u);
  const std::string request = stub.requests()[0];
  EXPECT_EQ(requestLine(request), "POST /shell/kill-games?token=t0k HTTP/1.1");
  EXPECT_EQ(request.find("Content-Type"), std::string::npos) << request;
}

TEST_F(HostControlTest, SilentHostEndsBothRequestsAfterTheirTimeOuts) {
  HttpStub stub(200, "", /*answer=*/false);
  control->setHost(stub.port(), "t0k");
  // The lower bounds tell "waited for the time-out" from "gave up early"; nothing bounds them
  // from above but the 20 s wait.
  auto start = std::chrono::steady_clock::now();
  const auto got = fetch();
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);

  start = std::chrono::steady_clock::now();
  bool done = false;
  ASSERT_TRUE(control->killGames([&] { done = true; }));
  ASSERT_TRUE(platform.runMainUntil([&] { return done; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
}

}  // namespace
}  // namespace virelo::shell
