#pragma once
// A small real HTTP server on 127.0.0.1 that plays the host's status and kill-games endpoints.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

namespace virelo::shell::test_support {

class HttpStub {
 public:
  // answer=false: requests are read and the connection is held open without a reply.
  // missing: the Content-Length promises that many bytes more than the body, then the
  // connection closes.
  // headers: more header lines, each ending in "\r\n".
  HttpStub(int status, std::string body, bool answer = true, size_t missing = 0,
           std::string headers = {})
      : status_(status),
        body_(std::move(body)),
        answer_(answer),
        missing_(missing),
        headers_(std::move(headers)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpStub() {
    stop_ = true;
    thread_.join();
  }
  uint16_t port() const { return listener_.port(); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    using namespace std::chrono_literals;
    std::vector<virelo::test_support::Fd> held;
    while (!stop_) {
      virelo::test_support::Fd c = listener_.accept(50ms);
      if (!c) continue;
      std::string head;
      while (head.find("\r\n\r\n") == std::string::npos) {
        auto line = virelo::test_support::recvLine(c.get(), 5s);
        if (!line) break;
        head += *line;
      }
      {
        std::lock_guard lock(mu_);
        requests_.push_back(head);
      }
      if (!answer_) {
        held.push_back(std::move(c));
        continue;
      }
      virelo::test_support::sendAll(c.get(), "HTTP/1.1 " + std::to_string(status_) +
                                                 " Whatever\r\nContent-Type: application/json\r\n"
                                                 "Content-Length: " +
                                                 std::to_string(body_.size() + missing_) +
                                                 "\r\nConnection: close\r\n" + headers_ + "\r\n" +
                                                 body_);
    }
  }

  virelo::test_support::TcpListener listener_;
  int status_;
  std::string body_;
  bool answer_;
  size_t missing_;
  std::string headers_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace virelo::shell::test_support
