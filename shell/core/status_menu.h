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

// What a close request does: the window's own, or the page's "window:close". Hidden, the window
// comes back only through the tray item, so without a tray host to show it the window goes to
// the task bar or Dock instead.
enum class CloseOutcome { Close, HideToTray, Minimise };
CloseOutcome closeOutcome(bool forceQuit, bool trayHostPresent);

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
  // Whether a tray host shows the item: false until the item exists, then as the backend says.
  bool hostPresent() const { return hostPresent_; }
  void setHostPresent(bool present) { hostPresent_ = present; }

 private:
  Platform& platform_;
  std::unique_ptr<StatusItem> statusItem_;
  MenuItem* openItem_ = nullptr;
  MenuItem* musicItem_ = nullptr;
  MenuItem* folderItem_ = nullptr;
  MenuItem* websiteItem_ = nullptr;
  MenuItem* exitItem_ = nullptr;
  std::unique_ptr<FileWatch> settingsWatch_;
  bool hostPresent_ = false;
};

}  // namespace virelo::shell
