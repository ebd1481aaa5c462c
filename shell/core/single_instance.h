#pragma once
// One running copy per user and application id, in portable POSIX code (macOS and Linux alike).
// The first copy holds a lock file and listens on a Unix socket beside it; a later copy finds
// the lock taken, reads the first copy's process id from the socket and asks it to come
// forward. A backend watches the socket and its connections on its own main loop.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "posix_fd.h"

namespace virelo::shell {

// How long a later copy keeps trying when a copy holds the lock but does not answer (it is
// starting, ending, or too busy to accept); after that it runs alone.
inline constexpr std::chrono::milliseconds kInstancePatience{3000};
// How long a later copy waits for the lock once the copy holding it said it is ending.
inline constexpr std::chrono::milliseconds kEndingPatience{10000};

// The first copy's bounds on later copies: how long one may take to send its request, how many
// are served at once (more are closed on arrival and try again), and how long the listener
// rests when the process has no descriptor left for another connection.
inline constexpr std::chrono::milliseconds kLaterCopyDeadline{1000};
inline constexpr size_t kMaxLaterCopies = 4;
inline constexpr std::chrono::milliseconds kAcceptBackOff{250};

// The desktop's hand-over (an X11 start-up id or a Wayland activation token) travels with the
// request when it is at most this long and printable ASCII without spaces.
inline constexpr size_t kMaxHandOverToken = 200;
bool isHandOverToken(std::string_view token);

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
  // or a copy holding the lock did not answer within `patience` (nor let go of the lock within
  // kEndingPatience once it said it is ending). `beforeAsking` gets the first copy's process id
  // before it is asked; `handOver` goes with the request when it is a hand-over token. Never
  // gives way to a copy that ends meanwhile. Every wait, the connection's included, is bounded.
  bool forwardToRunningCopy(const std::function<void(pid_t)>& beforeAsking = {},
                            std::chrono::milliseconds patience = kInstancePatience,
                            const std::string& handOver = {});
  // The copy that came forward, once forwardToRunningCopy answered true.
  std::optional<pid_t> firstCopyPid() const { return firstCopyPid_; }

  // ---- The first copy (main thread) ----
  // One later copy's connection (close-on-exec, non-blocking), already told this process's id.
  // It holds one of the kMaxLaterCopies places until it goes; the backend closes it (drops the
  // object) once serveClient is done with it or at its deadline, whichever comes first.
  class LaterCopy {
   public:
    ~LaterCopy();
    LaterCopy(const LaterCopy&) = delete;
    LaterCopy& operator=(const LaterCopy&) = delete;
    int fd() const { return fd_.get(); }
    std::chrono::steady_clock::time_point deadline() const { return deadline_; }

   private:
    friend class SingleInstance;
    LaterCopy(UniqueFd fd, std::shared_ptr<size_t> places);
    UniqueFd fd_;
    std::chrono::steady_clock::time_point deadline_;
    std::shared_ptr<size_t> places_;
    std::string received_;
  };
  struct Accepted {
    std::unique_ptr<LaterCopy> client;  // null when there was none to serve
    // No descriptor was left: the waiting connection was closed, and the backend stops watching
    // the listener for kAcceptBackOff (it would stay readable and spin the loop).
    bool backOff = false;
  };

  bool serving() const { return serving_; }
  // Readable when a later copy waits to be accepted; -1 unless this copy listens.
  int listener() const { return listener_.get(); }
  // Takes the waiting later copy's connection. None when none waited, when it belongs to another
  // user, when all places are taken or when no longer serving (those are closed at once, the
  // last told that this copy is ending).
  Accepted acceptClient();
  // Reads what a later copy sent once its connection is readable: true while more may come,
  // false when done with it. For its request to come forward, `comeForward` gets the request's
  // hand-over token (empty when none or malformed) and runs before the answer goes back; a
  // request that comes after stopServing is answered that this copy is ending.
  bool serveClient(LaterCopy& client, const std::function<void(const std::string&)>& comeForward);
  // From now on later copies wait for the lock instead; the listener stays open (a main loop
  // may still watch it) until this object goes.
  void stopServing();

 private:
  void listen(UniqueFd lock, const std::filesystem::path& socketPath);

  std::filesystem::path folder_;
  std::string applicationId_;
  UniqueFd lock_;
  UniqueFd listener_;
  // Held open so that a connection can still be taken and closed when no descriptor is left.
  UniqueFd spare_;
  std::filesystem::path socketPath_;
  bool serving_ = false;
  std::shared_ptr<size_t> places_ = std::make_shared<size_t>(0);
  std::optional<pid_t> firstCopyPid_;
};

}  // namespace virelo::shell
