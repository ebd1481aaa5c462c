// Page messages from the web page, handled by a delegate on the recording platform.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app_delegate.h"
#include "fake_platform.h"

namespace {

struct Shell {
  virelo::shell::test_support::FakePlatform platform;
  std::shared_ptr<virelo::shell::AppDelegate> delegate;
  Shell() {
    using namespace virelo::shell;
    platform.delegate = nullptr;  // a confirmed close must not tear the shell down between inputs
    delegate = std::make_shared<AppDelegate>(platform);
    delegate->showLauncherWindow();
    delegate->attachWebView(80);
    delegate->setupTrayIcon();
    delegate->requestNotificationPermissionIfBundled();
    platform.runMainUntil([&] { return delegate->notificationsAuthorized(); });
    platform.folderPickerAnswer = {true, "/picked"};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Shell shell;
  shell.delegate->didReceiveScriptMessage(
      {"virelo", std::string(reinterpret_cast<const char*>(data), size)});
  shell.platform.drainMain();
  // Keep the records from growing without bound over millions of inputs.
  shell.platform.calls.clear();
  shell.platform.notifications.clear();
  shell.platform.webView->scripts.clear();
  shell.platform.pickers.clear();
  return 0;
}
