#pragma once
// The host service under the shell's care: found, given its chance to stage an update, started
// with a connection token of its own on its stdin, waited for until it names its port, handed over to the
// main queue, and watched until it ends or the shell ends it. A host that ends on its own is
// started again, a bounded number of times.
//
// Threading: bootHost and the starts after an end run on the background queue; everything else
// on the main thread. The process, its stdin pipe and the port reach this object together, in one
// main-queue step. Hold it in a std::shared_ptr: queued work holds it weakly.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host_process.h"
#include "platform.h"

namespace virelo::shell {

// A host that ends is started again unless it has already been started again this often within
// this window; the end after that is final.
inline constexpr int kMaxHostRestarts = 3;
inline constexpr std::chrono::minutes kHostRestartWindow{10};

class HostSupervisor : public std::enable_shared_from_this<HostSupervisor> {
 public:
  struct Events {
    // The first start failed; the text for the start-up alert. Any thread.
    std::function<void(const std::string& message)> startFailed;
    // A host, the first or a restarted one, listens on `port`. Main queue.
    std::function<void(int64_t port)> ready;
    // An update apply run was started and the application is about to be asked to terminate
    // (which happens even once this is gone). Main queue.
    std::function<void()> willQuitForUpdate;
    // The host ended without stop() and another one is being started. Main queue.
    std::function<void()> restarting;
    // The host ended without stop() and none is started again. Main queue.
    std::function<void()> ended;
  };

  HostSupervisor(Platform& platform, Events events);
  ~HostSupervisor();
  HostSupervisor(const HostSupervisor&) = delete;
  HostSupervisor& operator=(const HostSupervisor&) = delete;

  // The first host's token, fresh from the system's secure source; false (and no token) when
  // there is none. Every host started after an end gets a fresh one of its own, so a token never
  // outlives its host.
  bool createToken();
  // The token of the host that named its port; empty from its end until the next names its own.
  const std::string& token() const { return token_; }
  // 0 until a host named its port, and again from its end until the next one names its own.
  int64_t port() const { return port_; }
  // The supervised process (nullptr before the hand-over and after an end or stop) and its stdin.
  HostProcess* process() const { return process_.get(); }
  bool holdsStdin() const { return stdinPipe_ != nullptr; }
  bool isRestarting() const { return restarting_; }
  // Whether the host that named its port runs at this moment (asked of the system, not of what
  // the last end event said).
  bool hostRunsNow() const { return process_ && port_ > 0 && process_->isRunning(); }

  std::optional<std::filesystem::path> locateHostBinary() const;
  // True when a staged update was found and the quit for it queued.
  bool checkForMacUpdateIfBundled(const std::filesystem::path& hostBinary);
  // The whole start, on the background queue.
  void bootHost();
  // Closes the host's stdin and asks it to end, also a host still being started; its end is then
  // no news, and no host is started after it.
  void stop();

  // Time-outs as parameters, so tests need not wait the real ones.
  double hostPortTimeoutSeconds = kHostPortTimeoutSeconds;
  double updateCheckTimeoutSeconds = kUpdateCheckTimeoutSeconds;

 private:
  enum class Start { First, Restart };
  // A service run between its launch and its hand-over, where stop() can reach it.
  struct Launch;

  void startHost(Start start);
  void startFailed(Start start, const std::string& message);
  void handOver(Start start, const std::shared_ptr<Launch>& launch, int64_t port);
  void watchHostExit();
  void hostEnded();
  void restartOrGiveUp();

  Platform& platform_;
  Events events_;
  std::string token_;
  int64_t port_ = 0;
  std::unique_ptr<HostProcess> process_;
  std::unique_ptr<HostStdinPipe> stdinPipe_;
  bool restarting_ = false;
  std::deque<std::chrono::steady_clock::time_point> restarts_;

  std::mutex launchMutex_;  // guards the two below, shared with the background queue
  bool stopped_ = false;
  std::shared_ptr<Launch> launching_;
};

}  // namespace virelo::shell
