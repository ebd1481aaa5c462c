#pragma once
// The host's control endpoint as the shell uses it: the status that refreshes what the shell
// knows (game folder, language, site address) and the request that ends running games.
//
// Threading: main thread; completions run on the main queue, always after the call returned.
// Hold it in a std::shared_ptr: completions hold it weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host_client.h"
#include "platform.h"
#include "shell_strings.h"

namespace virelo::shell {

class HostControl : public std::enable_shared_from_this<HostControl> {
 public:
  explicit HostControl(Platform& platform);
  ~HostControl();
  HostControl(const HostControl&) = delete;
  HostControl& operator=(const HostControl&) = delete;

  // Where the host listens and the token it accepts; no requests before (port 0). `runs`, when
  // given, is asked before every request: a host that has ended, though its end has not reached
  // the main queue yet, gets none, since its port may be anyone's by then.
  void setHost(int64_t port, std::string token, std::function<bool()> runs = {});
  int64_t hostPort() const { return port_; }
  const std::string& hostToken() const { return token_; }

  // What the host last told, or what start-up and the settings file said before it.
  const std::string& currentGameDirectory() const { return gameDirectory_; }
  const std::string& currentLanguage() const { return language_; }
  const std::string& currentSiteUrl() const { return siteUrl_; }
  void setCurrentGameDirectory(std::string folder) { gameDirectory_ = std::move(folder); }
  void setCurrentLanguage(std::string language) { language_ = std::move(language); }
  void setCurrentSiteUrl(std::string url) { siteUrl_ = std::move(url); }

  // The completion runs once; a received status is already copied in by then.
  void fetchHostStatus(std::function<void(std::optional<HostStatusResponse>)> completion);
  // Asks the host to end its games; `done` runs once any answer, or none, came (unless this is
  // gone by then). False, and nothing asked, without a host.
  bool killGames(std::function<void()> done);

  HttpClient& httpClient() { return *http_; }

 private:
  Platform& platform_;
  std::unique_ptr<HttpClient> http_;
  // The host to ask, if any.
  bool hostThere() const { return port_ > 0 && (!hostRuns_ || hostRuns_()); }

  int64_t port_ = 0;
  std::string token_;
  std::function<bool()> hostRuns_;
  std::string gameDirectory_;
  std::string language_ = "en-GB";
  std::string siteUrl_{kDefaultSiteUrl};
};

}  // namespace virelo::shell
