#include "host_client.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "curl_restrictions.h"

namespace virelo::shell {

std::optional<HostStatusResponse> decodeHostStatus(std::string_view body) {
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  auto member = [&](const char* name) -> const nlohmann::json* {
    auto it = json.find(name);
    return it == json.end() ? nullptr : &*it;
  };
  const auto* running = member("gameRunning");
  const auto* directory = member("gameDirectory");
  const auto* language = member("language");
  const auto* site = member("siteUrl");
  const auto* version = member("launcherVersion");
  if (!running || !running->is_boolean()) return std::nullopt;
  for (const auto* s : {directory, language, site, version})
    if (!s || !s->is_string()) return std::nullopt;
  return HostStatusResponse{running->get<bool>(), directory->get<std::string>(),
                            language->get<std::string>(), site->get<std::string>(),
                            version->get<std::string>()};
}

std::string hostStatusUrl(int64_t port, const std::string& token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/shell/status?token=" + token;
}

std::string hostKillGamesUrl(int64_t port, const std::string& token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/shell/kill-games?token=" + token;
}

struct HttpClient::Request {
  std::string url;
  bool post = false;
  double timeoutSeconds = 0;
  Completion completion;
  std::string body;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;

  ~Request() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

namespace {

// Returning less than was handed over makes libcurl end the transfer with an error.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto& body = *static_cast<std::string*>(user);
  const size_t n = size * count;
  if (n > kMaxAnswerBodyBytes - body.size()) return 0;
  body.append(data, n);
  return n;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

bool restrictToPlainHttp(CURL* e, CurlOptionSetter& set) {
  bool protocols = false;
#if LIBCURL_VERSION_NUM >= 0x075500
  protocols = set.setText(e, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK;
#endif
  if (!protocols) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    protocols = set.setNumber(e, CURLOPT_PROTOCOLS, CURLPROTO_HTTP) == CURLE_OK;
#pragma GCC diagnostic pop
  }
  // Loopback only: never through a proxy, whatever http_proxy or ALL_PROXY say.
  return protocols && set.setText(e, CURLOPT_PROXY, "") == CURLE_OK &&
         set.setText(e, CURLOPT_NOPROXY, "*") == CURLE_OK &&
         set.setNumber(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
}

bool restrictToPlainHttp(CURL* e) {
  CurlOptionSetter libcurl;
  return restrictToPlainHttp(e, libcurl);
}

// curl_multi_poll and curl_multi_wakeup (7.66, 7.68) are newer than macOS 11's libcurl: the
// worker waits in curl_multi_wait (7.28) with a pipe of its own that submit writes to.
HttpClient::HttpClient() {
  static CurlGlobal global;  // once per process, before any thread uses curl
  int fds[2];
  if (pipe(fds) == 0) {
    for (int fd : fds) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    wakeRead_.reset(fds[0]);
    wakeWrite_.reset(fds[1]);
  }
  worker_ = std::thread([this] { run(); });
}

HttpClient::~HttpClient() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake();
  worker_.join();
}

// A full pipe already holds a wake-up, so a failed write loses nothing.
void HttpClient::wake() {
  const char byte = 1;
  if (wakeWrite_ && ::write(wakeWrite_.get(), &byte, 1) < 0) {
  }
}

void HttpClient::get(const std::string& url, double timeoutSeconds, Completion completion) {
  auto r = std::make_unique<Request>();
  r->url = url;
  r->timeoutSeconds = timeoutSeconds;
  r->completion = std::move(completion);
  submit(std::move(r));
}

void HttpClient::post(const std::string& url, double timeoutSeconds, Completion completion) {
  auto r = std::make_unique<Request>();
  r->url = url;
  r->post = true;
  r->timeoutSeconds = timeoutSeconds;
  r->completion = std::move(completion);
  submit(std::move(r));
}

void HttpClient::submit(std::unique_ptr<Request> request) {
  {
    std::lock_guard lock(mu_);
    incoming_.push_back(std::move(request));
  }
  wake();
}

// The transfer state is made on the first request, not before: where libcurl is loaded on first
// use, a client that is built at start costs nothing until the shell asks the host something.
void HttpClient::run() {
  CURLM* multi = nullptr;
  bool multiFailed = false;
  std::vector<std::unique_ptr<Request>> active;
  for (;;) {
    std::vector<std::unique_ptr<Request>> fresh;
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
      fresh.swap(incoming_);
    }
    if (!fresh.empty() && !multi && !multiFailed) {
      multi = curl_multi_init();
      multiFailed = !multi;
    }
    for (auto& r : fresh) {
      r->easy = multi ? curl_easy_init() : nullptr;
      CURL* e = r->easy;
      if (!e) {
        r->completion(std::nullopt);
        continue;
      }
      if (!restrictToPlainHttp(e)) {
        r->completion(std::nullopt);
        continue;
      }
      curl_easy_setopt(e, CURLOPT_URL, r->url.c_str());
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r->timeoutSeconds * 1000));
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &r->body);
      curl_easy_setopt(e, CURLOPT_PRIVATE, r.get());
      if (r->post) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
        // No body, so no content type either.
        r->headers = curl_slist_append(nullptr, "Content-Type:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->headers);
      }
      if (curl_multi_add_handle(multi, e) != CURLM_OK) {
        r->completion(std::nullopt);
        continue;
      }
      active.push_back(std::move(r));
    }

    if (multi) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Request* done = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&done));
        const CURLcode result = msg->data.result;
        curl_multi_remove_handle(multi, msg->easy_handle);
        for (auto it = active.begin(); it != active.end(); ++it) {
          if (it->get() != done) continue;
          std::unique_ptr<Request> owned = std::move(*it);
          active.erase(it);
          if (result == CURLE_OK) owned->completion(std::move(owned->body));
          else owned->completion(std::nullopt);
          break;
        }
      }
    }
    int ready = 0;
    if (multi) {
      curl_waitfd wakeUp{static_cast<curl_socket_t>(wakeRead_.get()), CURL_WAIT_POLLIN, 0};
      if (curl_multi_wait(multi, &wakeUp, wakeRead_ ? 1 : 0, 1000, &ready) != CURLM_OK) ready = 0;
    } else if (wakeRead_) {
      pollfd wakeUp{wakeRead_.get(), POLLIN, 0};
      ready = ::poll(&wakeUp, 1, 1000);
    }
    // With nothing to wait on, the wait returns at once; no pipe must not mean a spin.
    if (!wakeRead_ && ready <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    char drained[64];
    while (wakeRead_ && read(wakeRead_.get(), drained, sizeof drained) > 0) {
    }
  }
  for (auto& r : active) curl_multi_remove_handle(multi, r->easy);
  active.clear();  // each easy handle is cleaned up before the multi handle it was part of
  if (multi) curl_multi_cleanup(multi);
}

}  // namespace virelo::shell
