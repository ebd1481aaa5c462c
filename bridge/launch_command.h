#pragma once
// The game client's command line: no Windows headers, so it builds and runs natively too.

#include <cstddef>
#include <string>

namespace virelo::bridge {

// The longest game language the client is given; its codes are a few characters ("0", "1031",
// "en-GB").
inline constexpr size_t kMaxGameLanguageLength = 16;

// Whether `language` may go onto the client's command line: 1 to kMaxGameLanguageLength ASCII
// letters, digits, '-' and '_'. It goes there unquoted, so a space or a quote would make it
// several arguments, or arguments of the sender's choosing.
bool IsGameLanguage(const std::wstring& language);
// What --launch says when it refuses one.
inline constexpr const char* kGameLanguageRefused =
    "VIRELO_GAME_LANG must be 1 to 16 letters, digits, '-' or '_'.\n";

// "<exe>" gf <language>: the path between quotes so spaces keep it one argument; nothing is
// escaped and the language goes unquoted, as the client expects (so only one IsGameLanguage
// accepts).
std::wstring LaunchCommandLine(const std::wstring& exePath, const std::wstring& language);

}  // namespace virelo::bridge
