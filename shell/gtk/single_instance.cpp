#include <glib-unix.h>
#include <glib.h>

#include "single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace virelo::shell::gtk {
namespace {

// The runtime folder is private to the user (XDG_RUNTIME_DIR is 0700); ours inside it is made
// 0700 too, and refused when someone else owns it.
std::optional<std::filesystem::path> privateFolder() {
  std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / "virelo";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0)
    return std::nullopt;
  return folder;
}

bool peerIsSameUser(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

bool fillAddress(sockaddr_un& address, const std::filesystem::path& path) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// One line from `fd`, waiting at most `timeoutMs`; nullopt on time-out, error or end.
std::optional<std::string> readLine(int fd, int timeoutMs) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (line.size() < 64) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, int(left)) <= 0) return std::nullopt;
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return std::nullopt;
}

void sendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0 && errno != EINTR) return;
    if (n > 0) done += size_t(n);
  }
}

}  // namespace

SingleInstance::SingleInstance(const std::string& applicationId, std::function<void()> onActivate)
    : onActivate_(std::move(onActivate)) {
  const auto folder = privateFolder();
  if (!folder) return;
  const auto socketPath = *folder / (applicationId + ".socket");
  sockaddr_un address;
  if (!fillAddress(address, socketPath)) return;

  UniqueFd lock(
      open((*folder / (applicationId + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return;

  if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
    // First copy. A socket file left by a copy that crashed is stale: the lock proves it.
    unlink(socketPath.c_str());
    UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener || bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        listen(listener.get(), 8))
      return;
    listenerSource_ = g_unix_fd_add(listener.get(), G_IO_IN, onAcceptReady, this);
    socketPath_ = socketPath;
    lock_ = std::move(lock);
    listener_ = std::move(listener);
    return;
  }

  // Another copy holds the lock; it may be between taking it and listening, so try for a while.
  for (int attempt = 0; attempt < 100 && !primaryPid_; ++attempt) {
    UniqueFd connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connection &&
        connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        peerIsSameUser(connection.get())) {
      if (const auto line = readLine(connection.get(), 2000)) {
        int64_t pid = 0;
        const auto [end, ec] = std::from_chars(line->data(), line->data() + line->size(), pid);
        if (ec == std::errc() && end == line->data() + line->size() && pid > 0) {
          primaryPid_ = pid;
          primary_ = std::move(connection);
        }
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SingleInstance::~SingleInstance() {
  if (listenerSource_) g_source_remove(listenerSource_);
  if (!socketPath_.empty()) unlink(socketPath_.c_str());  // still under our lock
}

void SingleInstance::activatePrimary(int64_t pid) {
  if (!primary_ || !primaryPid_ || *primaryPid_ != pid) return;
  sendAll(primary_.get(), "activate\n");
  readLine(primary_.get(), 2000);  // "ok" once the first copy has come forward
  primary_.reset();
}

gboolean SingleInstance::onAcceptReady(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (client < 0) return G_SOURCE_CONTINUE;
  if (!peerIsSameUser(client)) {
    close(client);
    return G_SOURCE_CONTINUE;
  }
  sendAll(client, std::to_string(getpid()) + "\n");
  g_unix_fd_add_full(G_PRIORITY_DEFAULT, client, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                     onClientReady, self, nullptr);
  return G_SOURCE_CONTINUE;
}

// A later copy sends one command line and goes away; anything else ends the connection.
gboolean SingleInstance::onClientReady(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  char buffer[32];
  const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (n > 0 && std::string_view(buffer, size_t(n)).starts_with("activate\n")) {
    self->onActivate_();
    sendAll(fd, "ok\n");
  }
  close(fd);
  return G_SOURCE_REMOVE;
}

}  // namespace virelo::shell::gtk
