// The registry value's text: one trailing backslash whatever separators the folder ended in.
#include <gtest/gtest.h>

#include <string>

#include "registry_entry.h"

namespace virelo::bridge {

namespace {

struct LocationCase {
  std::wstring gameDir;
  std::wstring expected;
};

TEST(InstallLocation, TrailingSeparatorsBecomeExactlyOneBackslash) {
  const LocationCase cases[] = {
      {L"C:\\Games\\Client", L"C:\\Games\\Client\\"},
      {L"C:\\Games\\Client\\", L"C:\\Games\\Client\\"},
      {L"C:\\Games\\Client\\\\/", L"C:\\Games\\Client\\"},
      // Inner separators, doubled ones included, are left as they are.
      {L"C:/Games/Client/", L"C:/Games/Client\\"},
      {L"C:\\a//b\\\\c", L"C:\\a//b\\\\c\\"},
      // Only separators: what is left is the one backslash.
      {L"/", L"\\"},
      {L"\\/\\\\", L"\\"},
      // Nothing else is trimmed or changed.
      {L"C:\\Games\\Client \\", L"C:\\Games\\Client \\"},
      {L"C:\\Spiele\\\u00dcber\u00e4ll\\/", L"C:\\Spiele\\\u00dcber\u00e4ll\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.gameDir.begin(), c.gameDir.end()));
    EXPECT_EQ(InstallLocation(c.gameDir), c.expected);
  }
}

TEST(UninstallKeyPath, IdentifierGoesBetweenTheBracesUnchanged) {
  EXPECT_EQ(UninstallKeyPath(kDefaultApplicationId),
            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
            L"{56872606-2c4e-4d28-ab9e-ea3e0f73dedf}_is1");
  EXPECT_EQ(UninstallKeyPath(L"AbC-1 x"),
            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{AbC-1 x}_is1");
}

TEST(IsApplicationId, ABackslashWouldNestKeysAndIsRefused) {
  for (const wchar_t* id : {kDefaultApplicationId, L"AbC-1 x", L"a/b", L"{x}", L"..", L"id."})
    EXPECT_TRUE(IsApplicationId(id)) << std::wstring(id).size();
  for (const wchar_t* id : {L"", L"\\", L"a\\b", L"..\\..\\Run", L"x\\"})
    EXPECT_FALSE(IsApplicationId(id)) << std::wstring(id).size();
}

}  // namespace

}  // namespace virelo::bridge
