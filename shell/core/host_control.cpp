#include "host_control.h"

namespace virelo::shell {

HostControl::HostControl(Platform& platform)
    : platform_(platform), http_(std::make_unique<HttpClient>()) {}

HostControl::~HostControl() = default;

void HostControl::setHost(int64_t port, std::string token, std::function<bool()> runs) {
  port_ = port;
  token_ = std::move(token);
  hostRuns_ = std::move(runs);
}

void HostControl::fetchHostStatus(
    std::function<void(std::optional<HostStatusResponse>)> completion) {
  Platform* platform = &platform_;
  if (!hostThere()) {
    platform_.dispatchMain([completion] { completion(std::nullopt); });
    return;
  }
  std::weak_ptr<HostControl> weak = weak_from_this();
  http_->get(hostStatusUrl(port_, token_), kStatusTimeoutSeconds,
             [platform, weak, completion](std::optional<std::string> body) {
               std::optional<HostStatusResponse> status;
               if (body) status = decodeHostStatus(*body);
               platform->dispatchMain([weak, completion, status] {
                 if (status) {
                   if (auto self = weak.lock()) {
                     self->gameDirectory_ = status->gameDirectory;
                     self->language_ = status->language;
                     self->siteUrl_ = status->siteUrl;
                   }
                 }
                 completion(status);
               });
             });
}

bool HostControl::killGames(std::function<void()> done) {
  if (!hostThere()) return false;
  Platform* platform = &platform_;
  http_->post(hostKillGamesUrl(port_, token_), kKillGamesTimeoutSeconds,
              [platform, done](std::optional<std::string>) { platform->dispatchMain(done); });
  return true;
}

}  // namespace virelo::shell
