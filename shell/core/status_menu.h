#pragma once
// The menu-bar (tray) item: its menu with titles in the shell's language, the music entry's mark,
// and a watch on the settings file where the menu's opening goes unannounced.
//
// Threading: main thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform.h"

namespace virelo::shell {

class StatusMenu {
 public:
  explicit StatusMenu(Platform& platform);
  ~StatusMenu();
  StatusMenu(const StatusMenu&) = delete;
  StatusMenu& operator=(const StatusMenu&) = delete;

  // Builds the item with its menu, titled in `language`. Where the toolkit does not announce the
  // menu's opening, `settingsChanged` runs on every change of `settingsFile` instead, so the
  // titles can still follow the stored language.
  void setupTrayIcon(const std::string& language, const std::filesystem::path& settingsFile,
                     std::function<void()> settingsChanged);
  void refreshLocalizedMenuTitles(const std::string& language);
  void setMusicChecked(bool on);

 private:
  Platform& platform_;
  std::unique_ptr<StatusItem> statusItem_;
  MenuItem* openItem_ = nullptr;
  MenuItem* musicItem_ = nullptr;
  MenuItem* folderItem_ = nullptr;
  MenuItem* websiteItem_ = nullptr;
  MenuItem* exitItem_ = nullptr;
  std::unique_ptr<FileWatch> settingsWatch_;
};

}  // namespace virelo::shell
