#include "registry_entry.h"

namespace virelo::bridge {

bool IsApplicationId(const std::wstring& applicationId) {
  return !applicationId.empty() && applicationId.find(L'\\') == std::wstring::npos;
}

std::wstring UninstallKeyPath(const std::wstring& applicationId) {
  return L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + applicationId + L"}_is1";
}

std::wstring InstallLocation(const std::wstring& gameDir) {
  std::wstring location = gameDir;
  while (!location.empty() && (location.back() == L'/' || location.back() == L'\\'))
    location.pop_back();
  location.push_back(L'\\');
  return location;
}

}  // namespace virelo::bridge
