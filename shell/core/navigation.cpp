#include "navigation.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace virelo::shell {

std::optional<std::string> urlScheme(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (text.size() != url.size()) return std::nullopt;
  // Any scheme counts as a URL here; whether it is one we open is the caller's decision.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme)
    return std::nullopt;
  std::string result(scheme);
  curl_free(scheme);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

bool isHttpsUrl(std::string_view url) { return urlScheme(url) == "https"; }

bool isHostAddress(std::string_view url, std::string_view hostBaseAddress) {
  if (url.substr(0, hostBaseAddress.size()) != hostBaseAddress) return false;
  if (url.size() == hostBaseAddress.size()) return true;
  const char next = url[hostBaseAddress.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace virelo::shell
