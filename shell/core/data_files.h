#pragma once
// The shell's small files in the data root, and the connection token.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace virelo::shell {

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kTrayHintFile = "tray-hint.txt";
inline constexpr std::string_view kSeasonFile = "season.txt";

// "Language", else "language", when it is a string member of a JSON object.
std::optional<std::string> parseStoredLanguage(std::string_view settingsJson);
std::optional<std::string> readStoredLanguage(const std::filesystem::path& dataRoot);

// Writes through a temporary file in the same folder and a rename; false on any failure.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view content);

// 64 lowercase hexadecimal characters for 32 bytes.
std::string hexToken(const uint8_t (&bytes)[32]);

}  // namespace virelo::shell
