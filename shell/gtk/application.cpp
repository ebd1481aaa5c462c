#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "app_delegate.h"
#include "gtk_platform.h"
#include "launcher_window.h"
#include "single_instance.h"

namespace virelo::shell::gtk {
namespace {

void onGdkEvent(GdkEvent* event, gpointer self) {
  static_cast<GtkPlatform*>(self)->handleGdkEvent(event);
}

class GSignalWatch final : public SignalWatch {
 public:
  explicit GSignalWatch(std::function<void()> received) : received_(std::move(received)) {}
  ~GSignalWatch() override {
    if (source_) g_source_remove(source_);
  }
  GSignalWatch(const GSignalWatch&) = delete;
  GSignalWatch& operator=(const GSignalWatch&) = delete;

  bool start(int number) {
    source_ = g_unix_signal_add(number, onSignal, this);
    return source_ != 0;
  }

 private:
  static gboolean onSignal(gpointer self) {
    static_cast<GSignalWatch*>(self)->received_();
    return G_SOURCE_CONTINUE;
  }
  std::function<void()> received_;
  guint source_ = 0;
};

struct AcceleratorTarget {
  GtkPlatform* platform;
  MenuAction action;
};

gboolean onAccelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  auto* target = static_cast<AcceleratorTarget*>(data);
  if (AppDelegate* delegate = target->platform->delegate())
    delegate->performMenuAction(target->action);
  return TRUE;
}

}  // namespace

GtkPlatform::GtkPlatform() = default;

GtkPlatform::~GtkPlatform() {
  if (instanceSource_) g_source_remove(instanceSource_);
  if (keptImage_) g_object_unref(keptImage_);
}

int GtkPlatform::runEventLoop(AppDelegate& delegate) {
  delegate_ = &delegate;
  gdk_event_handler_set(onGdkEvent, this, nullptr);
  delegate_->applicationWillFinishLaunching();
  dispatchMain([this] { delegate_->applicationDidFinishLaunching(); });
  gtk_main();
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr,
                        nullptr);
  delegate_ = nullptr;
  return 0;
}

void GtkPlatform::terminate() {
  if (terminating_) return;
  terminating_ = true;
  dispatchMain([this] {
    if (delegate_) delegate_->applicationWillTerminate();
    if (window_) window_->close();
    gtk_main_quit();
  });
}

std::unique_ptr<SignalWatch> GtkPlatform::watchSignal(int number, std::function<void()> received) {
  auto watch = std::make_unique<GSignalWatch>(std::move(received));
  if (!watch->start(number)) return nullptr;
  return watch;
}

void GtkPlatform::activateIgnoringOtherApps() {
  if (window_) window_->present();
}

// The desktop has no global menu bar; what matters of the main menu is its key equivalents.
// Only entries that reach the core get an accelerator: the edit shortcuts are WebKit's own key
// bindings in the focused field, and taking them here would hide them from the page's scripts.
void GtkPlatform::setMainMenu(const std::vector<MenuDescription>& menus) {
  mainMenu_ = menus;
  applyMainMenu();
}

void GtkPlatform::applyMainMenu() {
  if (!window_) return;
  GtkAccelGroup* group = gtk_accel_group_new();
  for (const auto& menu : mainMenu_) {
    for (const auto& item : menu.items) {
      if (item.separator || item.keyEquivalent.size() != 1) continue;
      switch (item.action) {
        case MenuAction::Open:
        case MenuAction::Music:
        case MenuAction::Folder:
        case MenuAction::Website:
        case MenuAction::Exit: break;
        default: continue;
      }
      const char key = item.keyEquivalent[0];
      auto modifiers = GDK_CONTROL_MASK;
      if (g_ascii_isupper(key)) modifiers = GdkModifierType(modifiers | GDK_SHIFT_MASK);
      GClosure* closure = g_cclosure_new(
          G_CALLBACK(onAccelerator), new AcceleratorTarget{this, item.action},
          [](gpointer data, GClosure*) { delete static_cast<AcceleratorTarget*>(data); });
      gtk_accel_group_connect(group, gdk_unicode_to_keyval(g_ascii_tolower(key)), modifiers,
                              GTK_ACCEL_VISIBLE, closure);
    }
  }
  window_->setAccelGroup(group);
  g_object_unref(group);
}

// ---- Queues -------------------------------------------------------------------------------------

void GtkPlatform::dispatchMain(std::function<void()> work) {
  std::lock_guard lock(queueMu_);
  mainQueue_.push_back(std::move(work));
  if (!drainScheduled_) {
    drainScheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drainMainQueue, this, nullptr);
  }
}

// One source runs the queued work in order; work queued while it runs waits for the next pass,
// so input and drawing are not starved by a burst.
gboolean GtkPlatform::drainMainQueue(gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->queueMu_);
    batch.swap(self->mainQueue_);
  }
  for (auto& work : batch) work();
  std::lock_guard lock(self->queueMu_);
  if (self->mainQueue_.empty()) {
    self->drainScheduled_ = false;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void GtkPlatform::dispatchMainAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  using Work = std::function<void()>;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, guint(std::max<int64_t>(delay.count(), 0)),
      [](gpointer data) {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

void GtkPlatform::dispatchBackground(std::function<void()> work) {
  std::thread(std::move(work)).detach();
}

}  // namespace virelo::shell::gtk
