#include "launch_command.h"

namespace virelo::bridge {

bool IsGameLanguage(const std::wstring& language) {
  if (language.empty() || language.size() > kMaxGameLanguageLength) return false;
  for (const wchar_t c : language) {
    const bool allowed = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                         (c >= L'0' && c <= L'9') || c == L'-' || c == L'_';
    if (!allowed) return false;
  }
  return true;
}

std::wstring LaunchCommandLine(const std::wstring& exePath, const std::wstring& language) {
  return L"\"" + exePath + L"\" gf " + language;
}

}  // namespace virelo::bridge
