#pragma once
// What the game's uninstall entry looks like: no Windows headers, so the text rules build
// and run natively too.

#include <string>

namespace virelo::bridge {

// The game's application identifier when the environment gives none.
inline constexpr const wchar_t* kDefaultApplicationId = L"56872606-2c4e-4d28-ab9e-ea3e0f73dedf";

// The value the client's environment reads the game folder from.
inline constexpr const wchar_t* kInstallLocationValueName = L"InstallLocation";

// Whether `applicationId` may name the game's uninstall key: not empty, and no backslash,
// which would make keys nested under the uninstall key instead of the game's own.
bool IsApplicationId(const std::wstring& applicationId);
// What --launch and --ensure-registry say when they refuse one.
inline constexpr const char* kApplicationIdRefused =
    "_TNT_CLIENT_APPLICATION_ID must not contain a backslash.\n";

// Under HKEY_LOCAL_MACHINE: the uninstall key of `applicationId`, inserted as given (one that
// IsApplicationId accepts).
std::wstring UninstallKeyPath(const std::wstring& applicationId);

// The game folder with every trailing / and \ removed and exactly one \ appended; inner
// separators stay as they are. A folder of separators only becomes a lone backslash.
std::wstring InstallLocation(const std::wstring& gameDir);

}  // namespace virelo::bridge
