#pragma once
// Which addresses the web view may show, and which go to the default browser.

#include <optional>
#include <string>
#include <string_view>

namespace virelo::shell {

// The scheme of an absolute URL in lower case; nullopt when the text is not a valid URL.
std::optional<std::string> urlScheme(std::string_view url);

// True for a valid URL whose scheme is https (any letter case).
bool isHttpsUrl(std::string_view url);

// The host's own pages: the base address itself, or followed by "/", "?" or "#". A longer port
// ("http://127.0.0.1:80" against "http://127.0.0.1:8080/") is another service.
bool isHostAddress(std::string_view url, std::string_view hostBaseAddress);

}  // namespace virelo::shell
