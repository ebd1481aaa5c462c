// The client's command line: the path quoted, nothing escaped, the language bare, and which
// languages may go there.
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

// What would change the client's arguments, or hand it text no language code has, is refused.
TEST(IsGameLanguage, ShortCodesOfLettersDigitsDashAndUnderscore) {
  const std::wstring accepted[] = {
      L"0", L"1031", L"en-GB", L"zh_Hant", L"Ab9-_", std::wstring(kMaxGameLanguageLength, L'x')};
  const std::wstring refused[] = {
      L"",
      std::wstring(kMaxGameLanguageLength + 1, L'x'),
      L"0 --extra-arg \"two words\"",
      L"en US",
      L"de\"",
      L"1031\t",
      L"a;b",
      L"a/b",
      L"..",
      L"\u65e5\u672c",  // letters, but not ASCII ones
      L"\uff21",        // a full-width A
      std::wstring(L"de\0x", 4),
  };
  for (const auto& language : accepted)
    EXPECT_TRUE(IsGameLanguage(language)) << std::string(language.begin(), language.end());
  for (const auto& language : refused)
    EXPECT_FALSE(IsGameLanguage(language)) << language.size() << " characters";
}

}  // namespace

}  // namespace virelo::bridge
