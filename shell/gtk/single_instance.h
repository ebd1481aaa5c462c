#pragma once
// One running copy per user and application id. The first copy holds a lock file and listens on
// a Unix socket beside it, in the user's private runtime folder; a later copy finds the lock
// taken, asks the first for its process id over the socket and can ask it to come forward.

#include <glib.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "host_process.h"  // UniqueFd

namespace virelo::shell::gtk {

class SingleInstance {
 public:
  // `onActivate` runs on the main loop when a later copy asks this one to come forward.
  SingleInstance(const std::string& applicationId, std::function<void()> onActivate);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The first copy's process id when another copy runs; nullopt when this is the first (it
  // then serves later copies) or when no runtime folder is usable (every copy runs alone).
  std::optional<int64_t> primaryPid() const { return primaryPid_; }
  // Asks the first copy to come forward and waits briefly until it has.
  void activatePrimary(int64_t pid);

 private:
  static gboolean onAcceptReady(gint fd, GIOCondition, gpointer self);
  static gboolean onClientReady(gint fd, GIOCondition, gpointer self);

  std::function<void()> onActivate_;
  UniqueFd lock_;
  UniqueFd listener_;
  std::filesystem::path socketPath_;
  guint listenerSource_ = 0;
  UniqueFd primary_;  // connection to the first copy (later copies only)
  std::optional<int64_t> primaryPid_;
};

}  // namespace virelo::shell::gtk
