#pragma once
// The shell's small files in the data root, and the connection token.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

namespace virelo::shell {

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kTrayHintFile = "tray-hint.txt";
inline constexpr std::string_view kSeasonFile = "season.txt";

// settings.json is read only when it is a regular file of at most this size.
inline constexpr size_t kMaxSettingsBytes = 64 * 1024;
// A longer season (after trimming) is not stored.
inline constexpr size_t kMaxSeasonBytes = 64;

// "Language", else "language", when it is a string member of a JSON object.
std::optional<std::string> parseStoredLanguage(std::string_view settingsJson);
std::optional<std::string> readStoredLanguage(const std::filesystem::path& dataRoot);

// The whole content of `file` when it is a regular file (symbolic links followed) of at most
// `maxBytes`; nullopt for anything else. Never blocks on a FIFO or device in its place.
std::optional<std::string> readSmallRegularFile(const std::filesystem::path& file, size_t maxBytes);

// Writes through a temporary file in the same folder and a rename, so that after a crash or a
// power cut the file holds either what it held before or all of `content`: the temporary file
// is synced to storage before the rename, and the folder after it (Platform::syncToStorage).
// The file is made as the user's other files are: 0666 less the umask. False on any failure;
// the temporary file is then gone, and the file as it was unless only the folder's sync failed.
bool writeFileAtomically(Platform& platform, const std::filesystem::path& file,
                         std::string_view content);

// Removes what a write of `fileName` that never reached its rename left in `folder` (a crash, a
// power cut): regular files named as its temporary files are. Only the one running copy may call
// it, since another copy's write in progress looks the same.
void removeStaleTemporaryFiles(const std::filesystem::path& folder, std::string_view fileName);

// F_FULLFSYNC where the system has it, fsync where that fails or where it has not.
bool syncDescriptorToStorage(int fd);

// 64 lowercase hexadecimal characters for 32 bytes.
std::string hexToken(const uint8_t (&bytes)[32]);

}  // namespace virelo::shell
