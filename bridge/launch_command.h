#pragma once
// The game client's command line: no Windows headers, so it builds and runs natively too.

#include <string>

namespace virelo::bridge {

// "<exe>" gf <language>: the path between quotes so spaces keep it one argument; nothing is
// escaped and the language goes unquoted, as the client expects.
std::wstring LaunchCommandLine(const std::wstring& exePath, const std::wstring& language);

}  // namespace virelo::bridge
