// The menu-bar item on its own: its menu, localized titles, the music mark, the settings watch.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "status_menu.h"

namespace virelo::shell {
namespace {

using test_support::FakePlatform;
using Strings = std::vector<std::string>;

Strings titles(const FakePlatform& platform) {
  Strings out;
  for (const auto& i : platform.statusItem->fakeMenu.items)
    out.push_back(i->description.separator ? "-" : i->title);
  return out;
}

TEST(StatusMenu, BuiltInEnglishThenTitledInTheLanguage) {
  FakePlatform platform;
  StatusMenu menu(platform);
  menu.setupTrayIcon("pl", platform.temp / "settings.json", [] {});
  ASSERT_TRUE(platform.statusItem);
  Strings built;
  for (const auto& i : platform.statusItem->fakeMenu.items)
    built.push_back(i->description.separator ? "-" : i->description.title);
  EXPECT_EQ(built,
            (Strings{"Open Virelo", "Music", "Open game folder", "Go to virelo.app", "-", "Exit"}));
  EXPECT_EQ(titles(platform)[0], "Otwórz Virelo");
  menu.refreshLocalizedMenuTitles("xx");
  EXPECT_EQ(titles(platform)[0], "Open Virelo");

  // Only the music entry carries a mark, and it follows the page.
  for (const auto& i : platform.statusItem->fakeMenu.items)
    EXPECT_EQ(i->description.checkable, i->description.action == MenuAction::Music);
  menu.setMusicChecked(true);
  EXPECT_TRUE(platform.statusItem->fakeMenu.items[1]->checked);
  menu.setMusicChecked(false);
  EXPECT_FALSE(platform.statusItem->fakeMenu.items[1]->checked);
}

TEST(StatusMenu, SettingsWatchedOnlyWhereTheMenuOpensUnannounced) {
  const auto settings = std::filesystem::path("/data/settings.json");
  for (const bool announced : {true, false}) {
    FakePlatform platform;
    platform.statusMenuAnnounced = announced;
    int changes = 0;
    {
      StatusMenu menu(platform);
      menu.setupTrayIcon("en", settings, [&] { ++changes; });
      EXPECT_EQ(platform.fileWatches.count(settings), announced ? 0u : 1u);
      if (!announced) platform.fileWatches.at(settings)();
      EXPECT_EQ(changes, announced ? 0 : 1);
    }
    EXPECT_TRUE(platform.fileWatches.empty());  // the watch ends with the menu
  }
}

}  // namespace
}  // namespace virelo::shell
