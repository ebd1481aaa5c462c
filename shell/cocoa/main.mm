// Virelo: the macOS application. The core's runApplication creates the one AppDelegate and runs
// the event loop on this platform.

#include "app_delegate.h"
#include "cocoa_platform.h"

int main() {
  virelo::shell::cocoa::CocoaPlatform platform;
  return virelo::shell::runApplication(platform);
}
