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

bool writeFileAtomically(const std::filesystem::path& file, std::string_view content) {
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < content.size();) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // mkstemp makes the file private; these files are as readable as any other the user writes.
  ok = ok && fchmod(fd, 0644) == 0;
  ok = (close(fd) == 0) && ok;
  if (ok && rename(temp.c_str(), file.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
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
