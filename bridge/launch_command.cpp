#include "launch_command.h"

std::wstring LaunchCommandLine(const std::wstring& exePath, const std::wstring& language) {
  return L"\"" + exePath + L"\" gf " + language;
}
