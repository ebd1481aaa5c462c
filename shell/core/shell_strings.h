#pragma once
// The texts the shell shows itself, in the launcher's eleven languages.

#include <optional>
#include <string>
#include <string_view>

namespace virelo::shell {

// The product's public site: initial `currentSiteUrl`, and its host name in the website entry.
inline constexpr std::string_view kDefaultSiteUrl = "https://virelo.app";
inline constexpr std::string_view kSiteHostName = "virelo.app";

struct ShellStrings {
  std::string open;
  std::string music;
  std::string gameFolder;
  std::string website;
  std::string exit;
  std::string hintTitle;
  std::string hintBody;            // the status item is in the menu bar (macOS)
  std::string hintBodySystemTray;  // it is in the desktop's system tray (Linux)
  std::string loading;
  std::string ready;
  std::string hostStopped;  // start-up alert text when the host ends while the shell runs
  std::string pageFailed;   // start-up alert text when the page cannot be brought back

  // Row for a language code: exact lower-cased match, then its first two characters, then en-gb.
  static ShellStrings localized(std::optional<std::string_view> language);
};

}  // namespace virelo::shell
