#pragma once
// The host service under the shell's care: found, given its chance to stage an update, started
// with the connection token on its stdin, waited for until it names its port, handed over to the
// main queue, and watched until it ends or the shell ends it.
//
// Threading: bootHost runs on the background queue; everything else on the main thread. The
// process, its stdin pipe and the port reach this object together, in one main-queue step. Hold
// it in a std::shared_ptr: queued work holds it weakly.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host_process.h"
#include "platform.h"

namespace virelo::shell {

class HostSupervisor : public std::enable_shared_from_this<HostSupervisor> {
 public:
  struct Events {
    // The start failed; the text for the start-up alert. Any thread.
    std::function<void(const std::string& message)> startFailed;
    // The host listens on `port`. Main queue.
    std::function<void(int64_t port)> ready;
    // An update apply run was started and the application is about to be asked to terminate
    // (which happens even once this is gone). Main queue.
    std::function<void()> willQuitForUpdate;
    // The supervised host ended without stop(). Main queue.
    std::function<void()> ended;
  };

  HostSupervisor(Platform& platform, Events events);
  ~HostSupervisor();
  HostSupervisor(const HostSupervisor&) = delete;
  HostSupervisor& operator=(const HostSupervisor&) = delete;

  // A fresh token from the system's secure source; false (and no token) when there is none.
  bool createToken();
  const std::string& token() const { return token_; }
  // 0 until the host named its port.
  int64_t port() const { return port_; }
  // The supervised process (nullptr before the hand-over and after stop) and its stdin.
  HostProcess* process() const { return process_.get(); }
  bool holdsStdin() const { return stdinPipe_ != nullptr; }

  std::optional<std::filesystem::path> locateHostBinary() const;
  // True when a staged update was found and the quit for it queued.
  bool checkForMacUpdateIfBundled(const std::filesystem::path& hostBinary);
  // The whole start, on the background queue.
  void bootHost();
  // Closes the host's stdin and asks it to end; its end is then no news. Final: a host still
  // starting (launched, not yet handed over) is asked to end too and handed over to no one, and
  // a boot after it starts none.
  void stop();

  // Time-outs as parameters, so tests need not wait the real ones.
  double hostPortTimeoutSeconds = kHostPortTimeoutSeconds;
  double updateCheckTimeoutSeconds = kUpdateCheckTimeoutSeconds;

 private:
  void watchHostExit();

  Platform& platform_;
  Events events_;
  std::string token_;
  int64_t port_ = 0;
  std::unique_ptr<HostProcess> process_;
  std::unique_ptr<HostStdinPipe> stdinPipe_;

  // The service from its launch until the hand-over takes it, while the background queue and the
  // queued hand-over hold it: a quit meanwhile must still end it, or it would outlive the shell.
  std::mutex startingMu_;
  std::weak_ptr<ServiceRun> starting_;
  bool stopped_ = false;
};

}  // namespace virelo::shell
