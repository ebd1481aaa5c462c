// The client's command line: the path quoted, nothing escaped, the language bare.
#include <gtest/gtest.h>

#include <string>

#include "launch_command.h"

namespace virelo::bridge {

namespace {

struct CommandCase {
  std::wstring exe, language, expected;
};

TEST(LaunchCommandLine, QuotedPathThenVerbThenLanguage) {
  const CommandCase cases[] = {
      {L"C:\\Games\\Client\\client.exe", L"0", L"\"C:\\Games\\Client\\client.exe\" gf 0"},
      {L"C:\\Program Files\\Game Client\\client.exe", L"1031",
       L"\"C:\\Program Files\\Game Client\\client.exe\" gf 1031"},
      // Passed through as read: no escaping of the path, no quoting of the language.
      {L"C:\\odd\"name\\c.exe", L"en US", L"\"C:\\odd\"name\\c.exe\" gf en US"},
      {L"C:/Games/\u00dcber.exe", L"\u65e5\u672c", L"\"C:/Games/\u00dcber.exe\" gf \u65e5\u672c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.exe.begin(), c.exe.end()));
    EXPECT_EQ(LaunchCommandLine(c.exe, c.language), c.expected);
  }
}

}  // namespace

}  // namespace virelo::bridge
