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

// An address's origin as a browser compares it: scheme and host in lower case, and the port with
// the scheme's default filled in, so "http://127.0.0.1/" and "http://127.0.0.1:80" are one origin.
struct Origin {
  std::string scheme;
  std::string host;
  long port = 0;
  bool operator==(const Origin&) const = default;
};

// nullopt when the text is not a valid absolute URL, has no host or port (none given and no
// default for its scheme), or carries user information ("user:password@").
std::optional<Origin> urlOrigin(std::string_view url);

// An absolute URL's path ("/" when it names none); nullopt when the text is not a valid URL.
std::optional<std::string> urlPath(std::string_view url);

// The host's own pages: `url` has the origin of `hostBaseAddress`. Another port, another host
// name for the same machine ("localhost") and any user information are other origins.
bool isHostAddress(std::string_view url, std::string_view hostBaseAddress);

}  // namespace virelo::shell
