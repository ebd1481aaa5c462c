// WebKit's context menus as WebKitGTK builds them, and what is left of each.
#include <gtest/gtest.h>

#include "page_menu.h"

namespace virelo::shell::gtk {
namespace {

// Feeds keptContextMenuItems the action lists of seven kinds of WebKit menu and compares the keep
// flags it returns. Cut, copy, paste, paste as plain text and select all survive; links, images,
// media, spelling and navigation do not. Separators stay only between kept items.
TEST(PageMenu, WebKitsMenusKeepOnlyTheirEditItems) {
  // GtkWebView's onContextMenu passes separators under this same value, so the rows match what the
  // function gets there.
  constexpr auto sep = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  struct Row {
    const char* name;
    std::vector<WebKitContextMenuAction> actions;
    // One flag for each action, by index. In the text field the separator at index 5 stays,
    // between paste as plain text and select all, though delete beside it goes; the one at index 7
    // has nothing kept after it and goes. All false means no menu is shown.
    std::vector<bool> kept;
  } rows[] = {
      {"the page",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, sep,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {false, false, false, false, false, false}},
      {"a link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
       {false, false, false, false}},
      {"an image",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD},
       {false, false, false, false}},
      {"media",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, WEBKIT_CONTEXT_MENU_ACTION_CUSTOM},
       {false, false, false, false, false}},
      {"a text field",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, sep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, sep,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
       {true, true, true, true, false, true, true, false, false, false, false}},
      {"selected text over a link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, sep, WEBKIT_CONTEXT_MENU_ACTION_COPY, sep,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {false, false, true, false, false}},
      {"a misspelt word in a field",
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, sep, WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE},
       {false, false, false, false, true, true, true}},
  };
  for (const auto& row : rows) {
    // Vector equality also checks the length, which matters because onContextMenu reads a flag for
    // every item. A mismatch names its row and the remaining rows still run.
    EXPECT_EQ(keptContextMenuItems(row.actions), row.kept) << row.name;
  }
}

}  // namespace
}  // namespace virelo::shell::gtk
