// One copy per user: the core's lock file and socket in the user's private runtime folder
// ($XDG_RUNTIME_DIR/virelo), the first copy's socket and its later copies' connections watched
// on the GLib main loop.

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include "app_delegate.h"
#include "gtk_platform.h"
#include "launcher_window.h"
#include "single_instance.h"

namespace virelo::shell::gtk {

std::optional<int64_t> GtkPlatform::forwardToRunningCopy(
    const std::string& identifier, const std::function<void(int64_t)>& beforeAsking) {
  singleInstance_ = std::make_unique<SingleInstance>(
      std::filesystem::path(g_get_user_runtime_dir()) / "virelo", identifier);
  if (singleInstance_->forwardToRunningCopy(beforeAsking)) return singleInstance_->firstCopyPid();
  if (singleInstance_->serving())
    instanceSource_ = g_unix_fd_add(singleInstance_->listener(), G_IO_IN, onLaterCopy, this);
  return std::nullopt;
}

gboolean GtkPlatform::onLaterCopy(gint, GIOCondition, gpointer self) {
  auto* platform = static_cast<GtkPlatform*>(self);
  if (UniqueFd client = platform->singleInstance_->acceptClient())
    g_unix_fd_add(client.release(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), onLaterCopyRequest,
                  platform);
  return G_SOURCE_CONTINUE;
}

gboolean GtkPlatform::onLaterCopyRequest(gint fd, GIOCondition, gpointer self) {
  auto* platform = static_cast<GtkPlatform*>(self);
  const bool waiting = platform->singleInstance_->serveClient(fd, [platform] {
    if (platform->delegate_) platform->delegate_->laterCopyAskedToComeForward();
  });
  if (waiting) return G_SOURCE_CONTINUE;
  close(fd);
  return G_SOURCE_REMOVE;
}

}  // namespace virelo::shell::gtk
