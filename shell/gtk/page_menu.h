#pragma once
// The page's context menu on GTK: which of WebKit's entries stay, by their stock action.

#include <span>
#include <vector>

#include <webkit2/webkit2.h>

#include "web_engine.h"

namespace virelo::shell::gtk {

// What a stock action does, as the core tells the entries apart. Separators carry no action.
PageMenuEntry pageMenuEntry(WebKitContextMenuAction action);

// Which items of a menu with these stock actions stay, in order (keptPageMenuEntries).
std::vector<bool> keptContextMenuItems(std::span<const WebKitContextMenuAction> actions);

}  // namespace virelo::shell::gtk
