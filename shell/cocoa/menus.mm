// The main menu and the menu-bar (status) item with its menu.

#include "cocoa_platform.h"

#include "conversions.h"
#import "virelo_app_delegate.h"

namespace virelo::shell::cocoa {
namespace {

SEL selectorFor(MenuAction action) {
  switch (action) {
    case MenuAction::Open: return @selector(handleOpenAction);
    case MenuAction::Music: return @selector(handleMusicAction);
    case MenuAction::Folder: return @selector(handleFolderAction);
    case MenuAction::Website: return @selector(handleWebsiteAction);
    case MenuAction::Exit: return @selector(handleExitAction);
    // The edit actions travel the responder chain to the page's focused field.
    case MenuAction::Undo: return @selector(undo:);
    case MenuAction::Redo: return @selector(redo:);
    case MenuAction::Cut: return @selector(cut:);
    case MenuAction::Copy: return @selector(copy:);
    case MenuAction::Paste: return @selector(paste:);
    case MenuAction::SelectAll: return @selector(selectAll:);
    case MenuAction::None: break;
  }
  return nullptr;
}

class CocoaMenuItem final : public MenuItem {
 public:
  explicit CocoaMenuItem(NSMenuItem* item) : item_(item) {}
  void setTitle(const std::string& title) override { item_.title = toNSString(title); }
  void setChecked(bool checked) override {
    item_.state = checked ? NSControlStateValueOn : NSControlStateValueOff;
  }

 private:
  NSMenuItem* item_;
};

class CocoaMenu final : public Menu {
 public:
  // One wrapper per entry, separators included, so indices match the description.
  explicit CocoaMenu(NSMenu* menu) {
    for (NSMenuItem* item in menu.itemArray)
      items_.push_back(std::make_unique<CocoaMenuItem>(item));
  }
  MenuItem& item(size_t index) override { return *items_.at(index); }

 private:
  std::vector<std::unique_ptr<CocoaMenuItem>> items_;
};

class CocoaStatusItem final : public StatusItem {
 public:
  CocoaStatusItem(NSStatusItem* item, NSMenu* menu) : item_(item), menu_(menu) {}
  Menu& menu() override { return menu_; }

 private:
  // Only held: the item leaves the menu bar when its last strong reference goes.
  [[maybe_unused]] NSStatusItem* item_;
  CocoaMenu menu_;
};

// `target` nil: every action travels the responder chain.
NSMenu* buildMenu(const MenuDescription& description, id target) {
  NSMenu* menu = [[NSMenu alloc] initWithTitle:toNSString(description.title)];
  for (const MenuItemDescription& d : description.items) {
    if (d.separator) {
      [menu addItem:[NSMenuItem separatorItem]];
      continue;
    }
    // An upper-case key equivalent implies shift, as with "Z" for Redo.
    NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:toNSString(d.title)
                                                  action:selectorFor(d.action)
                                           keyEquivalent:toNSString(d.keyEquivalent)];
    item.target = target;
    [menu addItem:item];
  }
  return menu;
}

}  // namespace

void CocoaPlatform::setMainMenu(const std::vector<MenuDescription>& menus) {
  NSMenu* bar = [[NSMenu alloc] initWithTitle:@""];
  for (const MenuDescription& description : menus) {
    NSMenuItem* item = [[NSMenuItem alloc] initWithTitle:toNSString(description.title)
                                                  action:nullptr
                                           keyEquivalent:@""];
    item.submenu = buildMenu(description, nil);
    [bar addItem:item];
  }
  NSApp.mainMenu = bar;
}

std::unique_ptr<StatusItem> CocoaPlatform::createStatusItem(const StatusItemDescription& d,
                                                            const MenuDescription& description) {
  NSStatusItem* item =
      [[NSStatusBar systemStatusBar] statusItemWithLength:NSSquareStatusItemLength];
  NSImage* image = d.image ? [[NSImage alloc] initWithContentsOfURL:fileURL(*d.image, false)] : nil;
  if (image) {
    image.size = toNSSize(d.imageSize);
    [image setTemplate:d.imageIsTemplate];  // (`template` is a C++ keyword: no dot syntax)
    item.button.image = image;
  } else {
    item.button.title = toNSString(d.fallbackTitle);
  }
  item.button.toolTip = toNSString(d.toolTip);

  NSMenu* menu = buildMenu(description, appDelegate_);
  menu.delegate = appDelegate_;
  item.menu = menu;
  return std::make_unique<CocoaStatusItem>(item, menu);
}

}  // namespace virelo::shell::cocoa
