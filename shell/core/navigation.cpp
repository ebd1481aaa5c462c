#include "navigation.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

namespace virelo::shell {
namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Any scheme counts as a URL here; whether it is one we open is the caller's decision.
UrlHandle parseUrl(std::string_view url) {
  UrlHandle handle(curl_url(), curl_url_cleanup);
  if (!handle) return handle;
  const std::string text(url);
  if (text.find('\0') != std::string::npos ||
      curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK)
    handle.reset();
  return handle;
}

std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string result(value);
  curl_free(value);
  return result;
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::optional<std::string> urlScheme(std::string_view url) {
  const UrlHandle handle = parseUrl(url);
  if (!handle) return std::nullopt;
  const auto scheme = part(handle.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  return lowercase(*scheme);
}

std::optional<std::string> urlPath(std::string_view url) {
  const UrlHandle handle = parseUrl(url);
  if (!handle) return std::nullopt;
  return part(handle.get(), CURLUPART_PATH);
}

bool isHttpsUrl(std::string_view url) { return urlScheme(url) == "https"; }

std::optional<Origin> urlOrigin(std::string_view url) {
  const UrlHandle handle = parseUrl(url);
  if (!handle) return std::nullopt;
  // "http://127.0.0.1:80@evil.test/" is evil.test; and a page reached with credentials in its
  // address is not one the shell loaded.
  if (part(handle.get(), CURLUPART_USER) || part(handle.get(), CURLUPART_PASSWORD))
    return std::nullopt;
  const auto scheme = part(handle.get(), CURLUPART_SCHEME);
  const auto host = part(handle.get(), CURLUPART_HOST);
  const auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty() || !port) return std::nullopt;
  Origin origin{lowercase(*scheme), lowercase(*host), 0};
  const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), origin.port);
  if (error != std::errc() || end != port->data() + port->size()) return std::nullopt;
  return origin;
}

bool isHostAddress(std::string_view url, std::string_view hostBaseAddress) {
  const auto origin = urlOrigin(url);
  return origin && origin == urlOrigin(hostBaseAddress);
}

}  // namespace virelo::shell
