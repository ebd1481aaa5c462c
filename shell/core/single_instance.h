#pragma once
// One running copy per user and application id, in portable POSIX code (macOS and Linux alike).
// The first copy holds a lock file and listens on a Unix socket beside it; a later copy finds
// the lock taken, reads the first copy's process id from the socket and asks it to come
// forward. A backend watches the socket and its connections on its own main loop.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "posix_fd.h"

namespace virelo::shell {

// How long a later copy keeps trying when a copy holds the lock but does not answer (it is
// starting, or ending); after that it runs alone.
inline constexpr std::chrono::milliseconds kInstancePatience{3000};

// The folder for the lock and the socket, created (0700) when missing; nullopt unless it is a
// folder of this user that nobody else may write to, where no one else can put a socket.
std::optional<std::filesystem::path> usableInstanceFolder(const std::filesystem::path& folder);

class SingleInstance {
 public:
  SingleInstance(std::filesystem::path folder, std::string applicationId);
  ~SingleInstance();  // stops serving; the lock goes with the object
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when another copy has come forward (or at least took the request) and this one should
  // end. False when this copy is the first, and then serves later copies (serving()), or when it
  // runs alone: the folder is not usable, the socket's path is too long for a socket address,
  // or a copy holding the lock did not answer within `patience`. `beforeAsking` gets the first
  // copy's process id before it is asked. Never gives way to a copy that ends meanwhile.
  bool forwardToRunningCopy(const std::function<void(pid_t)>& beforeAsking = {},
                            std::chrono::milliseconds patience = kInstancePatience);
  // The copy that came forward, once forwardToRunningCopy answered true.
  std::optional<pid_t> firstCopyPid() const { return firstCopyPid_; }

  // ---- The first copy (main thread) ----
  bool serving() const { return serving_; }
  // Readable when a later copy waits to be accepted; -1 unless this copy listens.
  int listener() const { return listener_.get(); }
  // A waiting later copy's connection (close-on-exec, non-blocking), already told this process's
  // id; invalid when none waited, when it belongs to another user, or when no longer serving.
  UniqueFd acceptClient();
  // Reads what a later copy sent on `client` once it is readable: true while more may come,
  // false when done with it (the caller then closes it). For its request to come forward,
  // `comeForward` runs before the answer goes back.
  bool serveClient(int client, const std::function<void()>& comeForward);
  // From now on later copies wait for the lock instead; the listener stays open (a main loop
  // may still watch it) until this object goes.
  void stopServing();

 private:
  void listen(UniqueFd lock, const std::filesystem::path& socketPath);

  std::filesystem::path folder_;
  std::string applicationId_;
  UniqueFd lock_;
  UniqueFd listener_;
  std::filesystem::path socketPath_;
  bool serving_ = false;
  std::optional<pid_t> firstCopyPid_;
};

}  // namespace virelo::shell
