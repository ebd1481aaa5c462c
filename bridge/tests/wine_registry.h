#pragma once
// The prefix's registry as Wine's own reg.exe sees it (32-bit view), so what the bridge wrote
// is read back by a tool that is not ours.

#include <optional>
#include <string>

namespace virelo::test_support {

// "HKLM\SOFTWARE\...\Uninstall\{<id>}_is1"
std::string UninstallKey(const std::string& applicationId);

struct RegValue {
  std::string type;  // as reg prints it, e.g. "REG_EXPAND_SZ"
  std::string data;
};
// nullopt when the key or the value is not there.
std::optional<RegValue> QueryValue32(const std::string& key, const std::string& name);
bool KeyExists(const std::string& key, bool view64 = false);
void DeleteKey32(const std::string& key);
void AddValue32(const std::string& key, const std::string& name, const std::string& type,
                const std::string& data);
// The .reg text of the key (32-bit view), which shows a value's exact bytes; empty if absent.
std::string ExportKey32(const std::string& key, const std::string& scratchDir);

// A Unix path as a Windows program under Wine names it (drive Z: is the Unix root).
std::string WinePath(const std::string& unixPath);

}  // namespace virelo::test_support
