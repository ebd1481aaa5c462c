#include "data_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "posix_fd.h"

namespace virelo::shell {

std::optional<std::string> parseStoredLanguage(std::string_view settingsJson) {
  const auto json = nlohmann::json::parse(settingsJson, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  for (const char* key : {"Language", "language"}) {
    auto it = json.find(key);
    if (it != json.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> readStoredLanguage(const std::filesystem::path& dataRoot) {
  const auto content = readSmallRegularFile(dataRoot / kSettingsFile, kMaxSettingsBytes);
  if (!content) return std::nullopt;
  return parseStoredLanguage(*content);
}

std::optional<std::string> readSmallRegularFile(const std::filesystem::path& file,
                                                size_t maxBytes) {
  // Opened without blocking, so a FIFO in the file's place cannot stall start-up waiting for a
  // writer; the type check on the opened descriptor then refuses it.
  UniqueFd fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > maxBytes)
    return std::nullopt;
  // One byte of room beyond the bound tells a file that grew since fstat.
  std::string content(maxBytes + 1, '\0');
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = read(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (done > maxBytes) return std::nullopt;
  content.resize(done);
  return content;
}

namespace {

// ".<name>." and six characters: what writeFileAtomically names its temporary files.
constexpr size_t kTemporarySuffixLength = 6;

std::string temporaryPrefix(std::string_view fileName) { return "." + std::string(fileName) + "."; }

// A name of its own in `folder`, made without following a link. open(2) applies the umask
// itself, where mkstemp makes the file private (and reading the umask means changing it, for
// every thread, for a moment).
UniqueFd createTemporaryFile(Platform& platform, const std::filesystem::path& folder,
                             std::string_view fileName, std::string* path) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t random[kTemporarySuffixLength];
    if (!platform.secureRandomBytes(random, sizeof random)) return {};
    std::string name = temporaryPrefix(fileName);
    for (uint8_t b : random) name += kLetters[b % (sizeof kLetters - 1)];
    *path = (folder / name).string();
    UniqueFd fd(open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd || errno != EEXIST) return fd;
  }
  return {};
}

}  // namespace

bool syncDescriptorToStorage(int fd) {
#ifdef F_FULLFSYNC
  // fsync on macOS only hands the data to the drive, which may keep it in its cache. Some file
  // systems (and folders on some) refuse F_FULLFSYNC; fsync is then what there is.
  if (fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
  int r;
  while ((r = fsync(fd)) != 0 && errno == EINTR) {
  }
  return r == 0;
}

bool Platform::syncToStorage(int fd) { return syncDescriptorToStorage(fd); }

bool writeFileAtomically(Platform& platform, const std::filesystem::path& file,
                         std::string_view content) {
  const std::filesystem::path folder = file.parent_path();
  std::string temp;
  UniqueFd fd = createTemporaryFile(platform, folder, file.filename().string(), &temp);
  if (!fd) return false;
  // Synced before the rename: a rename that reaches the disk before the data would leave an
  // empty file in place of the old one.
  bool ok = writeAll(fd.get(), content) && platform.syncToStorage(fd.get());
  ok = (close(fd.release()) == 0) && ok;
  if (!ok || rename(temp.c_str(), file.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  // The rename is an entry of the folder, durable once the folder is synced.
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir && platform.syncToStorage(dir.get());
}

void removeStaleTemporaryFiles(const std::filesystem::path& folder, std::string_view fileName) {
  const std::string prefix = temporaryPrefix(fileName);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + kTemporarySuffixLength || name.rfind(prefix, 0) != 0)
      continue;
    std::error_code typeError;
    // Not followed: a link of that name is not ours.
    if (it->symlink_status(typeError).type() != std::filesystem::file_type::regular) continue;
    std::filesystem::remove(it->path(), typeError);
  }
}

std::string hexToken(const uint8_t (&bytes)[32]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (uint8_t b : bytes) {
    token += kDigits[b >> 4];
    token += kDigits[b & 0x0F];
  }
  return token;
}

}  // namespace virelo::shell
