#pragma once
// libcurl loaded on first use rather than at start (Linux). libcurl and what it pulls in (its TLS
// library and the protocols behind it) cost the dynamic loader tens of milliseconds at every
// start, before the first window can be drawn, and the shell's first request comes long after
// that. curl_loader.cpp defines the libcurl functions the shell calls; each loads the library
// once, from whichever thread calls first, and forwards. curl_global_init only records its flags:
// the real one runs as part of the load, before any other libcurl function can.
//
// When the library cannot be loaded, every function fails as libcurl does for a bad handle or
// a failed start (null handles, CURLE_FAILED_INIT), and the reason goes to standard error once.

#include <string>

namespace virelo::shell::curl_loader {

// The library that the functions forward to.
inline constexpr const char* kLibrary = "libcurl.so.4";

// Whether the named library loads with every function the shell calls, and if not, why.
// Independent of the process's own copy; for tests.
struct Probe {
  bool loaded = false;
  std::string error;
};
Probe probe(const char* library);

}  // namespace virelo::shell::curl_loader
