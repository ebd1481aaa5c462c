// The libcurl functions the shell calls, forwarding to libcurl loaded on first use (see the
// header). Built with hidden visibility: these definitions serve this program's own calls and
// must never stand in for libcurl's exported functions to libcurl itself or anything else.

#define CURL_DISABLE_TYPECHECK  // the checking macros would rename the definitions below
#include "curl_loader.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include <curl/curl.h>

#define VIRELO_CURL_FUNCTIONS(X) \
  X(curl_global_init)            \
  X(curl_free)                   \
  X(curl_easy_init)              \
  X(curl_easy_setopt)            \
  X(curl_easy_getinfo)           \
  X(curl_easy_perform)           \
  X(curl_easy_cleanup)           \
  X(curl_slist_append)           \
  X(curl_slist_free_all)         \
  X(curl_multi_init)             \
  X(curl_multi_add_handle)       \
  X(curl_multi_remove_handle)    \
  X(curl_multi_perform)          \
  X(curl_multi_wait)             \
  X(curl_multi_info_read)        \
  X(curl_multi_cleanup)          \
  X(curl_url)                    \
  X(curl_url_set)                \
  X(curl_url_get)                \
  X(curl_url_cleanup)

namespace virelo::shell::curl_loader {
namespace {

// The handle of curl_url_get is const in newer headers; the definition follows the header.
template <typename> struct FirstParameterOf;
template <typename R, typename First, typename... Rest>
struct FirstParameterOf<R (*)(First, Rest...)> {
  using type = First;
};

struct Api {
#define VIRELO_POINTER(name) decltype(&::name) name = nullptr;
  VIRELO_CURL_FUNCTIONS(VIRELO_POINTER)
#undef VIRELO_POINTER
};

// The library's handle with every function resolved, or null and why.
void* open(const char* library, Api& api, std::string& error) {
  void* handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    error = reason ? reason : library;
    return nullptr;
  }
#define VIRELO_RESOLVE(name)                                                   \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, #name));       \
  if (!api.name) {                                                             \
    error = std::string(library) + " has no " #name;                           \
    dlclose(handle);                                                           \
    return nullptr;                                                            \
  }
  VIRELO_CURL_FUNCTIONS(VIRELO_RESOLVE)
#undef VIRELO_RESOLVE
  return handle;
}

std::atomic<long> requestedFlags{CURL_GLOBAL_DEFAULT};

// Loaded once, by the first caller; every other caller waits for it. The library stays loaded
// for the life of the process, as a linked one would: libcurl and its TLS library leave
// handlers and threads behind that must not outlive their code.
const Api* api() {
  static const Api* const loaded = []() -> const Api* {
    static Api api;
    std::string error;
    if (!open(kLibrary, api, error)) {
      std::fprintf(stderr, "Virelo: cannot load %s: %s\n", kLibrary, error.c_str());
      return nullptr;
    }
    if (const CURLcode code = api.curl_global_init(requestedFlags); code != CURLE_OK) {
      std::fprintf(stderr, "Virelo: %s did not start: %s\n", kLibrary,
                   code == CURLE_OUT_OF_MEMORY ? "out of memory" : "initialisation failed");
      return nullptr;
    }
    return &api;
  }();
  return loaded;
}

}  // namespace

template <typename F>
using FirstParameter = typename FirstParameterOf<F>::type;

Probe probe(const char* library) {
  Api api;
  Probe result;
  if (void* handle = open(library, api, result.error)) {
    result.loaded = true;
    dlclose(handle);
  }
  return result;
}

}  // namespace virelo::shell::curl_loader

using virelo::shell::curl_loader::api;

extern "C" {

// Called once, before any other thread uses libcurl (its own rule); the load honours the flags.
CURLcode curl_global_init(long flags) {
  virelo::shell::curl_loader::requestedFlags = flags;
  return CURLE_OK;
}

void curl_free(void* p) {
  if (const auto* a = api()) a->curl_free(p);
}

CURL* curl_easy_init(void) {
  const auto* a = api();
  return a ? a->curl_easy_init() : nullptr;
}

// The value's type follows from the option's number, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  const auto* a = api();
  if (!a) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    result = a->curl_easy_setopt(easy, option, va_arg(args, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT)
    result = a->curl_easy_setopt(easy, option, va_arg(args, void*));
  else if (option < CURLOPTTYPE_OFF_T)
    result = a->curl_easy_setopt(easy, option, va_arg(args, void (*)()));
  else if (option < CURLOPTTYPE_OFF_T + 10000)
    result = a->curl_easy_setopt(easy, option, va_arg(args, curl_off_t));
  else
    result = a->curl_easy_setopt(easy, option, va_arg(args, void*));  // blobs
  va_end(args);
  return result;
}

// Every kind of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  const auto* a = api();
  if (!a) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return a->curl_easy_getinfo(easy, info, out);
}

CURLcode curl_easy_perform(CURL* easy) {
  const auto* a = api();
  return a ? a->curl_easy_perform(easy) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* easy) {
  if (const auto* a = api()) a->curl_easy_cleanup(easy);
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  const auto* a = api();
  return a ? a->curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  if (const auto* a = api()) a->curl_slist_free_all(list);
}

CURLM* curl_multi_init(void) {
  const auto* a = api();
  return a ? a->curl_multi_init() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  const auto* a = api();
  return a ? a->curl_multi_add_handle(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  const auto* a = api();
  return a ? a->curl_multi_remove_handle(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  const auto* a = api();
  return a ? a->curl_multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wait(CURLM* multi, struct curl_waitfd extra[], unsigned int count,
                          int timeoutMs, int* ready) {
  const auto* a = api();
  return a ? a->curl_multi_wait(multi, extra, count, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  const auto* a = api();
  return a ? a->curl_multi_info_read(multi, queued) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  const auto* a = api();
  return a ? a->curl_multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLU* curl_url(void) {
  const auto* a = api();
  return a ? a->curl_url() : nullptr;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  const auto* a = api();
  return a ? a->curl_url_set(url, part, text, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_get(virelo::shell::curl_loader::FirstParameter<decltype(&::curl_url_get)> url,
                       CURLUPart part, char** text, unsigned int flags) {
  const auto* a = api();
  return a ? a->curl_url_get(url, part, text, flags) : CURLUE_BAD_HANDLE;
}

void curl_url_cleanup(CURLU* url) {
  if (const auto* a = api()) a->curl_url_cleanup(url);
}

}  // extern "C"
