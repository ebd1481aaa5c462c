#pragma once
#include <string>

namespace virelo::bridge {

// Records gameDir as the install location of the game's uninstall entry (HKLM, 32-bit view),
// overwriting what was there. False when the identifier is refused (IsApplicationId), the folder
// is empty, or the key or value cannot be written; never reports in words.
bool EnsureGameRegistry(const std::wstring& applicationId, const std::wstring& gameDir);

}  // namespace virelo::bridge
