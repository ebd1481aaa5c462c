#include "registry.h"

#include <windows.h>

#include "registry_entry.h"
#include "win32_handles.h"

namespace virelo::bridge {

bool EnsureGameRegistry(const std::wstring& applicationId, const std::wstring& gameDir) {
  if (!IsApplicationId(applicationId) || gameDir.empty()) return false;
  const std::wstring location = InstallLocation(gameDir);
  const std::wstring keyPath = UninstallKeyPath(applicationId);

  // The client looks in the 32-bit view, so that is where it goes, whatever our own bitness.
  UniqueRegKey key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE | KEY_WOW64_32KEY, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
    return false;

  // The terminating NUL is part of the data.
  const DWORD bytes = static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key.get(), kInstallLocationValueName, 0, REG_EXPAND_SZ,
                        reinterpret_cast<const BYTE*>(location.c_str()), bytes) == ERROR_SUCCESS;
}

}  // namespace virelo::bridge
