#pragma once
// The options that keep every transfer of the shell on plain HTTP, without proxy or redirects.
// Each is checked: a libcurl that cannot apply one must not run the transfer unrestricted.

#include <curl/curl.h>

namespace virelo::shell {

// libcurl's option setter; tests stand in for an older libcurl that does not know an option.
class CurlOptionSetter {
 public:
  virtual ~CurlOptionSetter() = default;
  virtual CURLcode setText(CURL* easy, CURLoption option, const char* value) {
    return curl_easy_setopt(easy, option, value);
  }
  virtual CURLcode setNumber(CURL* easy, CURLoption option, long value) {
    return curl_easy_setopt(easy, option, value);
  }
};

// True when all of them were applied. The protocol list as text (libcurl 7.85 and later) is
// tried first, the older bit mask (7.19.4, present in macOS 11's 7.64.1) in its place.
bool restrictToPlainHttp(CURL* easy, CurlOptionSetter& setter);
bool restrictToPlainHttp(CURL* easy);

}  // namespace virelo::shell
