// The start-up alert and the game-folder picker.

#include "cocoa_platform.h"

#include "conversions.h"

namespace virelo::shell::cocoa {

void CocoaPlatform::showAlert(const AlertDescription& d, std::function<void()> onClose) {
  NSAlert* alert = [[NSAlert alloc] init];
  switch (d.style) {
    case AlertStyle::Warning: alert.alertStyle = NSAlertStyleWarning; break;
    case AlertStyle::Informational: alert.alertStyle = NSAlertStyleInformational; break;
    case AlertStyle::Critical: alert.alertStyle = NSAlertStyleCritical; break;
  }
  alert.messageText = toNSString(d.messageText);
  alert.informativeText = toNSString(d.informativeText);
  for (const std::string& title : d.buttons) [alert addButtonWithTitle:toNSString(title)];
  [alert runModal];
  onClose();
}

void CocoaPlatform::beginFolderPicker(Window& window, const FolderPickerDescription& d,
                                      std::function<void(std::optional<std::string>)> completion) {
  NSOpenPanel* panel = [NSOpenPanel openPanel];
  panel.title = toNSString(d.title);
  // Current macOS draws no title on an open panel, least of all on a sheet; the message shows.
  panel.message = toNSString(d.title);
  panel.canChooseFiles = d.canChooseFiles;
  panel.canChooseDirectories = d.canChooseDirectories;
  panel.allowsMultipleSelection = d.allowsMultipleSelection;
  panel.canCreateDirectories = d.canCreateDirectories;
  // The completion holds the panel strongly until the sheet has ended; the core's completion
  // holds its delegate weakly.
  [panel beginSheetModalForWindow:static_cast<CocoaWindow&>(window).nativeWindow()
                completionHandler:^(NSModalResponse response) {
                  NSURL* url = response == NSModalResponseOK ? panel.URL : nil;
                  if (url.fileURL) completion(toStdString(url.path));
                  else completion(std::nullopt);
                }];
}

}  // namespace virelo::shell::cocoa
