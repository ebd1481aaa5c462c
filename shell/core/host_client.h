#pragma once
// Loopback HTTP to the host: the status record, its strict decoding, and a libcurl client whose
// transfers run on a thread of its own.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "posix_fd.h"

namespace virelo::shell {

struct HostStatusResponse {
  bool gameRunning = false;
  std::string gameDirectory;
  std::string language;
  std::string siteUrl;
  std::string launcherVersion;
  bool operator==(const HostStatusResponse&) const = default;
};

// All five members with exactly their JSON types, in a JSON object; anything else is no status.
std::optional<HostStatusResponse> decodeHostStatus(std::string_view body);

inline constexpr double kStatusTimeoutSeconds = 3.0;
inline constexpr double kKillGamesTimeoutSeconds = 5.0;
// An answer body past this many bytes fails the request, as a transport error does.
inline constexpr size_t kMaxAnswerBodyBytes = 64 * 1024;

std::string hostStatusUrl(int64_t port, const std::string& token);
std::string hostKillGamesUrl(int64_t port, const std::string& token);

// Runs requests concurrently on one worker thread. Plain HTTP only, no redirects, and never a
// proxy, whatever the environment says: every address is the host's loopback one. A request this
// libcurl cannot hold to that fails as a transport error would. Completions run on the worker
// thread.
class HttpClient {
 public:
  // The body when an answer arrived (any status code), nullopt on any transport error or a body
  // over kMaxAnswerBodyBytes.
  using Completion = std::function<void(std::optional<std::string> body)>;

  HttpClient();
  ~HttpClient();  // ends running transfers without calling their completions
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void get(const std::string& url, double timeoutSeconds, Completion completion);
  // POST without body or added headers.
  void post(const std::string& url, double timeoutSeconds, Completion completion);

 private:
  struct Request;
  void submit(std::unique_ptr<Request> request);
  void run();
  void wake();

  std::mutex mu_;
  std::vector<std::unique_ptr<Request>> incoming_;
  bool stopping_ = false;
  UniqueFd wakeRead_, wakeWrite_;  // wakes the worker from its wait for libcurl
  std::thread worker_;
};

}  // namespace virelo::shell
