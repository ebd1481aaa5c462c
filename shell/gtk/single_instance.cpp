// One copy per user: the core's lock file and socket in the user's private runtime folder
// ($XDG_RUNTIME_DIR/virelo), the first copy's socket and its later copies' connections watched
// on the GLib main loop, each connection until its deadline. The desktop's hand-over (start-up
// id or activation token) travels from the copy the user started to the window that comes
// forward.

#include <glib-unix.h>
#include <glib.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cstdlib>

#include "app_delegate.h"
#include "gtk_platform.h"
#include "launcher_window.h"
#include "single_instance.h"

namespace virelo::shell::gtk {

void GtkPlatform::takeDesktopHandOver() {
  // GTK would take either for its own first window and complete it there; this copy may not
  // show one, and the first copy's window is the one the user asked for.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    if (const char* value = std::getenv(name); value && handOver_.empty() && isHandOverToken(value))
      handOver_ = value;
    g_unsetenv(name);
  }
}

std::optional<int64_t> GtkPlatform::forwardToRunningCopy(
    const std::string& identifier, const std::function<void(int64_t)>& beforeAsking) {
  singleInstance_ = std::make_unique<SingleInstance>(
      std::filesystem::path(g_get_user_runtime_dir()) / "virelo", identifier);
  if (singleInstance_->forwardToRunningCopy(beforeAsking, kInstancePatience, handOver_))
    return singleInstance_->firstCopyPid();
  if (singleInstance_->serving()) watchListener();
  return std::nullopt;
}

void GtkPlatform::stopServingLaterCopies() {
  if (singleInstance_) singleInstance_->stopServing();
}

void GtkPlatform::watchListener() {
  instanceSource_ = g_unix_fd_add(singleInstance_->listener(), G_IO_IN, onLaterCopy, this);
}

gboolean GtkPlatform::onLaterCopy(gint, GIOCondition, gpointer self) {
  auto* platform = static_cast<GtkPlatform*>(self);
  auto accepted = platform->singleInstance_->acceptClient();
  if (accepted.client) {
    auto watch = std::make_unique<LaterCopyWatch>(*platform, std::move(accepted.client));
    LaterCopyWatch* w = watch.get();
    w->io = g_unix_fd_add(w->client->fd(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                          onLaterCopyRequest, w);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        w->client->deadline() - std::chrono::steady_clock::now());
    w->deadline = g_timeout_add(
        guint(std::max<int64_t>(left.count(), 0)),
        [](gpointer data) -> gboolean {
          auto* w = static_cast<LaterCopyWatch*>(data);
          w->deadline = 0;
          w->platform.endLaterCopy(w);
          return G_SOURCE_REMOVE;
        },
        w);
    platform->laterCopies_.push_back(std::move(watch));
  }
  if (!accepted.backOff) return G_SOURCE_CONTINUE;
  // Out of descriptors: the listener would stay readable and spin the loop.
  platform->instanceSource_ = g_timeout_add(
      guint(kAcceptBackOff.count()),
      [](gpointer data) -> gboolean {
        static_cast<GtkPlatform*>(data)->watchListener();
        return G_SOURCE_REMOVE;
      },
      platform);
  return G_SOURCE_REMOVE;
}

gboolean GtkPlatform::onLaterCopyRequest(gint, GIOCondition, gpointer data) {
  auto* w = static_cast<LaterCopyWatch*>(data);
  GtkPlatform& platform = w->platform;
  const bool waiting =
      platform.singleInstance_->serveClient(*w->client, [&platform](const std::string& handOver) {
        platform.comeForwardWith(handOver, [&platform] {
          if (platform.delegate_) platform.delegate_->laterCopyAskedToComeForward();
        });
      });
  if (waiting) return G_SOURCE_CONTINUE;
  w->io = 0;
  platform.endLaterCopy(w);
  return G_SOURCE_REMOVE;
}

void GtkPlatform::endLaterCopy(LaterCopyWatch* watch) {
  std::erase_if(laterCopies_, [watch](const auto& w) { return w.get() == watch; });
}

void GtkPlatform::comeForwardWith(const std::string& handOver,
                                  const std::function<void()>& request) {
  if (window_ && !handOver.empty()) window_->takeHandOver(handOver);
  request();
  // With no window shown for it, the desktop's start-up notification is completed all the
  // same, so that the busy cursor does not wait for its time-out.
  if (!handOver.empty() && (!window_ || window_->holdsHandOver())) {
    if (window_) window_->takeHandOver({});
    gdk_notify_startup_complete_with_id(handOver.c_str());
  }
}

}  // namespace virelo::shell::gtk
