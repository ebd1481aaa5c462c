/*
 * Turns WebKit's stock menu actions into the core's entry kinds and leaves the choice of which
 * stay to keptPageMenuEntries.
 */
#include "page_menu.h"

namespace virelo::shell::gtk {

PageMenuEntry pageMenuEntry(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION: return PageMenuEntry::Separator;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return PageMenuEntry::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return PageMenuEntry::Copy;
    // Both pastes become one kind, so the core cannot tell them apart.
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return PageMenuEntry::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return PageMenuEntry::SelectAll;
    default: return PageMenuEntry::Other;
  }
}

std::vector<bool> keptContextMenuItems(std::span<const WebKitContextMenuAction> actions) {
  std::vector<PageMenuEntry> entries;
  entries.reserve(actions.size());
  // Nothing is skipped, not even Other, so an entry's index is its action's index.
  for (const auto action : actions) entries.push_back(pageMenuEntry(action));
  return keptPageMenuEntries(entries);
}

}  // namespace virelo::shell::gtk
