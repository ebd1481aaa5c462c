#include "status_menu.h"

#include "shell_strings.h"

namespace virelo::shell {
namespace {

constexpr const char* kProductName = "Virelo";

}  // namespace

CloseOutcome closeOutcome(bool forceQuit, bool trayHostPresent) {
  if (forceQuit) return CloseOutcome::Close;
  return trayHostPresent ? CloseOutcome::HideToTray : CloseOutcome::Minimise;
}

StatusMenu::StatusMenu(Platform& platform) : platform_(platform) {}

StatusMenu::~StatusMenu() = default;

void StatusMenu::setupTrayIcon(const std::string& language,
                               const std::filesystem::path& settingsFile,
                               std::function<void()> settingsChanged) {
  StatusItemDescription description;
  description.image = platform_.resourcePath("virelo-logo", "png");
  description.imageSize = {18, 18};
  description.imageIsTemplate = false;
  description.fallbackTitle = std::string(1, kProductName[0]);
  description.toolTip = kProductName;

  const ShellStrings english = ShellStrings::localized("en-gb");
  MenuItemDescription music{english.music, MenuAction::Music, ""};
  music.checkable = true;
  const MenuDescription menu{"",
                             {{english.open, MenuAction::Open, ""},
                              music,
                              {english.gameFolder, MenuAction::Folder, ""},
                              {english.website, MenuAction::Website, ""},
                              MenuItemDescription::separatorItem(),
                              {english.exit, MenuAction::Exit, ""}}};
  statusItem_ = platform_.createStatusItem(description, menu);
  if (!statusItem_) return;
  hostPresent_ = statusItem_->hostPresent();
  Menu& items = statusItem_->menu();
  openItem_ = &items.item(0);
  musicItem_ = &items.item(1);
  folderItem_ = &items.item(2);
  websiteItem_ = &items.item(3);
  exitItem_ = &items.item(5);
  if (!statusItem_->announcesMenuOpening())
    settingsWatch_ = platform_.watchFile(settingsFile, std::move(settingsChanged));
  refreshLocalizedMenuTitles(language);
}

void StatusMenu::refreshLocalizedMenuTitles(const std::string& language) {
  const ShellStrings strings = ShellStrings::localized(language);
  if (openItem_) openItem_->setTitle(strings.open);
  if (musicItem_) musicItem_->setTitle(strings.music);
  if (folderItem_) folderItem_->setTitle(strings.gameFolder);
  if (websiteItem_) websiteItem_->setTitle(strings.website);
  if (exitItem_) exitItem_->setTitle(strings.exit);
}

void StatusMenu::setMusicChecked(bool on) {
  if (musicItem_) musicItem_->setChecked(on);
}

}  // namespace virelo::shell
