#include "fake_platform.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>

#include "app_delegate.h"

namespace virelo::shell::test_support {

namespace {

std::filesystem::path makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "virelo-shell-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

TempDir::TempDir() : path_(makeTempDir()) {}
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::optional<Rect> FakeWindow::contentBounds() const {
  if (!hasContentView) return std::nullopt;
  return Rect{{0, 0}, description.contentRect.size};
}
void FakeWindow::hide() {
  visible = false;
  key = false;
  platform.calls.push_back("window.hide");
}
void FakeWindow::show() {
  visible = true;
  key = true;
  platform.calls.push_back("window.show");
}
void FakeWindow::orderFrontRegardless() { platform.calls.push_back("window.orderFrontRegardless"); }
void FakeWindow::iconify() {
  iconified = true;
  platform.calls.push_back("window.iconify");
}
void FakeWindow::restore() {
  iconified = false;
  platform.calls.push_back("window.restore");
}
void FakeWindow::zoom() { platform.calls.push_back("window.zoom"); }
bool FakeWindow::ownsEvent(const NativeEvent& event) const {
  const auto* fake = dynamic_cast<const FakeEvent*>(&event);
  return fake && fake->inLauncherWindow;
}
void FakeWindow::performWindowDrag(const NativeEvent& event) {
  const auto* fake = dynamic_cast<const FakeEvent*>(&event);
  platform.calls.push_back("window.drag " + (fake ? fake->name : std::string("?")));
}
void FakeWindow::close() { platform.calls.push_back("window.close"); }

void FakeWindow::afterFirstFrame(std::function<void()> work) {
  if (platform.framesHeld) waitingForFirstFrame.push_back(std::move(work));
  else work();
}

void FakeWindow::drawFrame() {
  auto waiting = std::move(waitingForFirstFrame);
  waitingForFirstFrame.clear();
  for (auto& work : waiting) work();
}

void FakeSplash::fadeOut(double seconds, std::function<void()> completion) {
  fades.push_back(seconds);
  platform.dispatchMain(std::move(completion));
}

FakeSignalWatch::~FakeSignalWatch() { platform.signalWatches.erase(number); }

FakeMonitor::~FakeMonitor() {
  platform.mouseMonitor = nullptr;
  platform.calls.push_back("monitor.removed");
}

FakePlatform::FakePlatform() : temp(makeTempDir()) {
  bundle = temp / "Virelo.app";
  dataRootPath = temp / "data";
}

FakePlatform::~FakePlatform() {
  joinBackground();
  {
    std::lock_guard lock(mu_);
    main_.clear();
  }
  std::error_code ec;
  std::filesystem::remove_all(temp, ec);
}

std::vector<nlohmann::json> FakePlatform::shellEvents() const {
  static const std::string kHead =
      "window.__vireloDispatchNativeMessage && window.__vireloDispatchNativeMessage(";
  std::vector<nlohmann::json> events;
  if (!webView) return events;
  for (const auto& script : webView->scripts) {
    if (script.rfind(kHead, 0) != 0 || script.size() < kHead.size() + 2) continue;
    events.push_back(
        nlohmann::json::parse(script.substr(kHead.size(), script.size() - kHead.size() - 2)));
  }
  return events;
}

std::vector<std::string> FakePlatform::shellEventTypes() const {
  std::vector<std::string> types;
  for (const auto& e : shellEvents()) types.push_back(e.at("type").get<std::string>());
  return types;
}

bool FakePlatform::called(const std::string& call) const {
  for (const auto& c : calls)
    if (c == call) return true;
  return false;
}

size_t FakePlatform::count(const std::string& prefix) const {
  size_t n = 0;
  for (const auto& c : calls)
    if (c.rfind(prefix, 0) == 0) ++n;
  return n;
}

bool FakePlatform::runMainUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    std::function<void()> work;
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait_until(lock, deadline, [&] { return !main_.empty(); })) return done();
      work = std::move(main_.front());
      main_.pop_front();
    }
    work();
  }
}

void FakePlatform::drainMain() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mu_);
      if (main_.empty()) return;
      work = std::move(main_.front());
      main_.pop_front();
    }
    work();
  }
}

bool FakePlatform::waitForQueuedMain(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return main_.size() >= count; });
}

void FakePlatform::joinBackground() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(mu_);
    // Work past this bound has hung, and joining it would hang the test program with it; its
    // threads use this fake, so nothing is left to do but end loudly.
    if (!cv_.wait_for(lock, kBackgroundPatience, [this] { return backgroundRunning_ == 0; })) {
      std::fprintf(stderr, "FakePlatform: background work still running after %lld s\n",
                   static_cast<long long>(kBackgroundPatience.count()));
      std::abort();
    }
    threads.swap(background_);
  }
  for (auto& t : threads) t.join();
}

int FakePlatform::runEventLoop(AppDelegate& d) {
  delegate = &d;
  calls.push_back("runEventLoop");
  d.applicationWillFinishLaunching();
  calls.push_back("launched");
  d.applicationDidFinishLaunching();
  return 0;
}

void FakePlatform::terminate() {
  ++terminateCount;
  calls.push_back("terminate");
  if (!deferTerminate) {
    if (delegate) delegate->applicationWillTerminate();
    return;
  }
  dispatchMain([this] {
    if (delegate) delegate->applicationWillTerminate();
  });
}

std::optional<int64_t> FakePlatform::forwardToRunningCopy(
    const std::string& id, const std::function<void(int64_t)>& beforeAsking) {
  calls.push_back("forwardToRunningCopy " + id);
  if (otherInstances.empty()) {
    servingLaterCopies = true;
    return std::nullopt;
  }
  const int64_t first = otherInstances.front();
  beforeAsking(first);
  calls.push_back("firstCopyAsked");
  if (firstCopyComesForward) firstCopyComesForward();
  return first;
}

bool FakePlatform::laterCopyStarts() {
  if (!servingLaterCopies || !delegate) return false;
  delegate->laterCopyAskedToComeForward();
  return true;
}

std::unique_ptr<SignalWatch> FakePlatform::watchSignal(int number, std::function<void()> received) {
  calls.push_back("watchSignal " + std::to_string(number));
  if (unwatchableSignals.count(number)) return nullptr;
  signalWatches[number] = std::move(received);
  return std::make_unique<FakeSignalWatch>(*this, number);
}

std::optional<std::filesystem::path> FakePlatform::resourcePath(const std::string& name,
                                                                const std::string& extension) {
  auto it = resources.find(name + "." + extension);
  if (it == resources.end()) return std::nullopt;
  return it->second;
}

bool FakePlatform::secureRandomBytes(uint8_t* out, size_t size) {
  if (!randomWorks) return false;
  std::random_device rd;
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(rd());
  return true;
}

bool FakePlatform::syncToStorage(int fd) {
  std::filesystem::path path;
#ifdef F_GETPATH
  char buffer[PATH_MAX];
  if (fcntl(fd, F_GETPATH, buffer) == 0) path = buffer;
#else
  std::error_code ec;
  path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
#endif
  if (beforeSync) beforeSync(path);
  return syncWorks && Platform::syncToStorage(fd);
}

std::unique_ptr<Window> FakePlatform::createWindow(const WindowDescription& description) {
  calls.push_back("createWindow");
  auto w = std::make_unique<FakeWindow>(*this, description);
  window = w.get();
  return w;
}

std::unique_ptr<SplashView> FakePlatform::buildSplashView(Window&, const SplashDescription& d) {
  calls.push_back("buildSplashView");
  auto s = std::make_unique<FakeSplash>(*this, d);
  splash = s.get();
  return s;
}

std::unique_ptr<WebView> FakePlatform::createWebView(Window& w, const WebViewConfiguration& c,
                                                     SplashView* below) {
  calls.push_back("createWebView");
  if (!w.contentBounds()) return nullptr;
  auto v = std::make_unique<FakeWebView>(c, below);
  webView = v.get();
  return v;
}

std::unique_ptr<StatusItem> FakePlatform::createStatusItem(const StatusItemDescription& d,
                                                           const MenuDescription& m) {
  calls.push_back("createStatusItem");
  auto s = std::make_unique<FakeStatusItem>(d, m, statusMenuAnnounced);
  s->host = trayHost;
  statusItem = s.get();
  return s;
}

FakeFileWatch::~FakeFileWatch() { platform.fileWatches.erase(path); }

std::unique_ptr<FileWatch> FakePlatform::watchFile(const std::filesystem::path& path,
                                                   std::function<void()> changed) {
  calls.push_back("watchFile " + path.string());
  fileWatches[path] = std::move(changed);
  return std::make_unique<FakeFileWatch>(*this, path);
}

std::unique_ptr<EventMonitor> FakePlatform::addLocalMouseDownMonitor(
    std::function<void(EventRef)> handler) {
  calls.push_back("monitor.added");
  mouseMonitor = std::move(handler);
  return std::make_unique<FakeMonitor>(*this);
}

void FakePlatform::showAlert(const AlertDescription& alert, std::function<void()> onClose) {
  calls.push_back("showAlert " + alert.informativeText);
  alerts.push_back({alert, onClose});
  if (autoDismissAlerts) dispatchMain(std::move(onClose));
}

void FakePlatform::requestNotificationAuthorization(std::function<void(bool)> completion) {
  calls.push_back("requestNotificationAuthorization");
  // Like the real centre: the answer comes later, from another thread.
  const bool granted = grantNotifications;
  std::lock_guard lock(mu_);
  background_.emplace_back([completion, granted] { completion(granted); });
}

void FakePlatform::addNotification(const std::string& identifier, const std::string& title,
                                   const std::string& body) {
  calls.push_back("addNotification " + title);
  notifications.push_back({identifier, title, body});
}

void FakePlatform::beginFolderPicker(Window&, const FolderPickerDescription& description,
                                     std::function<void(FolderPickerAnswer)> completion) {
  calls.push_back("beginFolderPicker");
  pickers.push_back(description);
  dispatchMain([completion, answer = folderPickerAnswer] { completion(answer); });
}

void FakePlatform::dispatchMain(std::function<void()> work) {
  // Notified under the lock: once it is released, the test may free this fake.
  std::lock_guard lock(mu_);
  main_.push_back(std::move(work));
  cv_.notify_all();
}

void FakePlatform::dispatchMainAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  std::lock_guard lock(mu_);
  timers_.push_back({now + delay, delay, std::move(work)});
}

size_t FakePlatform::fireDueTimers() {
  std::vector<Timer> due;
  {
    std::lock_guard lock(mu_);
    std::stable_sort(timers_.begin(), timers_.end(),
                     [](const Timer& a, const Timer& b) { return a.due < b.due; });
    const auto firstLater =
        std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.due > now; });
    std::move(timers_.begin(), firstLater, std::back_inserter(due));
    timers_.erase(timers_.begin(), firstLater);
  }
  for (auto& timer : due) dispatchMain(std::move(timer.work));
  return due.size();
}

std::vector<std::chrono::milliseconds> FakePlatform::pendingTimerDelays() {
  std::lock_guard lock(mu_);
  std::vector<std::chrono::milliseconds> delays;
  for (const auto& timer : timers_) delays.push_back(timer.delay);
  return delays;
}

void FakePlatform::dispatchBackground(std::function<void()> work) {
  std::lock_guard lock(mu_);
  ++backgroundRunning_;
  background_.emplace_back([this, work = std::move(work)] {
    work();
    std::lock_guard lock(mu_);
    --backgroundRunning_;
    cv_.notify_all();
  });
}

}  // namespace virelo::shell::test_support
