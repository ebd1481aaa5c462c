/*
 * Joins the quoted path, gf and language by plain concatenation.
 */
#include "launch_command.h"

namespace virelo::bridge {

std::wstring LaunchCommandLine(const std::wstring& exePath, const std::wstring& language) {
  return L"\"" + exePath + L"\" gf " + language;
}

}  // namespace virelo::bridge
