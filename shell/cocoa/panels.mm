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
  // Not from here: the core asks from a main-queue block, and that serial queue would run
  // nothing else (the host's end, a later copy asking to come forward) while the modal loop
  // runs inside it. A run-loop block runs outside the queue, once the current work has
  // returned, and in the default mode only, so never inside a menu's tracking or another modal
  // loop.
  CFRunLoopRef mainLoop = CFRunLoopGetMain();
  CFRunLoopPerformBlock(mainLoop, kCFRunLoopDefaultMode, ^{
    [alert runModal];
    onClose();
  });
  CFRunLoopWakeUp(mainLoop);
}

void CocoaPlatform::beginFolderPicker(Window& window, const FolderPickerDescription& d,
                                      std::function<void(FolderPickerAnswer)> completion) {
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
                  FolderPickerAnswer answer;
                  answer.confirmed = response == NSModalResponseOK;
                  if (NSURL* url = panel.URL; url.fileURL) answer.path = toUtf8(url.path);
                  completion(std::move(answer));
                }];
}

}  // namespace virelo::shell::cocoa
