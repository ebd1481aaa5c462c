#include "host_supervisor.h"

#include <unistd.h>

#include "data_files.h"
#include "host_output.h"

namespace virelo::shell {

HostSupervisor::HostSupervisor(Platform& platform, Events events)
    : platform_(platform), events_(std::move(events)) {}

HostSupervisor::~HostSupervisor() = default;

namespace {

std::optional<std::string> makeToken(Platform& platform) {
  uint8_t random[32];
  if (!platform.secureRandomBytes(random, sizeof random)) return std::nullopt;
  return hexToken(random);
}

constexpr const char* kNoTokenText = "Could not create a secure connection token.";

}  // namespace

bool HostSupervisor::createToken() {
  const auto token = makeToken(platform_);
  if (!token) return false;
  token_ = *token;
  return true;
}

std::optional<std::filesystem::path> HostSupervisor::locateHostBinary() const {
  for (const auto& candidate : hostBinaryCandidates(platform_.hostBinaryFolders()))
    if (isExecutableFile(candidate)) return candidate;
  return std::nullopt;
}

bool HostSupervisor::checkForMacUpdateIfBundled(const std::filesystem::path& hostBinary) {
  std::filesystem::path bundle = platform_.bundlePath();
  if (!isApplicationBundle(bundle)) return false;
  if (!bundle.has_filename()) bundle = bundle.parent_path();  // a trailing slash

  // A run past its bounds has been ended and counts as one that staged nothing.
  const auto output =
      runAndCollectOutput(hostBinary, {"--check-update"}, updateCheckTimeoutSeconds);
  if (!output || !isValidUtf8(*output)) return false;
  for (const auto& line : splitLines(*output)) {
    const auto staged = parseStagedUpdate(line);
    if (!staged) continue;
    launchDetached(hostBinary,
                   {"--apply-update", std::to_string(getpid()), *staged, bundle.string()});
    Platform* platform = &platform_;
    std::weak_ptr<HostSupervisor> weak = weak_from_this();
    std::lock_guard lock(launchMutex_);
    if (stopped_) return true;
    platform_.dispatchMain([platform, weak] {
      if (auto self = weak.lock()) self->events_.willQuitForUpdate();
      platform->terminate();
    });
    return true;
  }
  return false;
}

struct HostSupervisor::Launch {
  std::string token;
  std::unique_ptr<HostProcess> process;
  std::unique_ptr<HostStdinPipe> stdinPipe;
  std::shared_ptr<WaitCancel> cancel = std::make_shared<WaitCancel>();

  void end() {
    stdinPipe->close();
    process->terminate();
    cancel->cancel();
  }
};

void HostSupervisor::bootHost() { startHost(Start::First); }

void HostSupervisor::startHost(Start start) {
  const auto host = locateHostBinary();
  if (!host) return startFailed(start, platform_.hostNotFoundText());
  if (start == Start::First && checkForMacUpdateIfBundled(*host)) return;

  auto launch = std::make_shared<Launch>();
  // The first start's token was made on the main thread before this queue got the work, and is
  // not written again until a host ends; every later start makes its own here.
  if (start == Start::First) {
    launch->token = token_;
  } else if (auto token = makeToken(platform_)) {
    launch->token = std::move(*token);
  } else {
    return startFailed(start, kNoTokenText);
  }

  LaunchError error;
  auto run = launchService(*host, &error);
  if (!run) return startFailed(start, "Could not start VireloHost: " + error.description);
  // A failed write (the host is already gone) is no error of its own: the port wait then sees
  // the host's end at once.
  run->stdinPipe->write(launch->token + "\n");

  launch->process = std::move(run->process);
  launch->stdinPipe = std::move(run->stdinPipe);
  // The wait ends with the host, even while something it started still holds its output.
  launch->process->setExitHandler([cancel = launch->cancel] { cancel->cancel(); });
  {
    std::lock_guard lock(launchMutex_);
    if (stopped_) return launch->end();
    launching_ = launch;
  }
  const int64_t port = waitForHostPort(run->stdoutRead.get(), hostPortTimeoutSeconds,
                                       kUnterminatedLineGraceSeconds, launch->cancel->fd());
  if (port > 0) drainInBackground(std::move(run->stdoutRead));
  run->stdoutRead.reset();

  // Process, pipe and port arrive together, in one main-queue step, once this queue no longer
  // touches them. After stop() the application may already be gone, and stop() ended this run.
  std::weak_ptr<HostSupervisor> weak = weak_from_this();
  std::lock_guard lock(launchMutex_);
  if (stopped_) return;
  platform_.dispatchMain([weak, launch, port, start] {
    if (auto self = weak.lock()) self->handOver(start, launch, port);
    else launch->end();
  });
}

void HostSupervisor::startFailed(Start start, const std::string& message) {
  std::lock_guard lock(launchMutex_);
  if (stopped_) return;  // nothing to tell an application that is ending
  if (start == Start::First) {
    events_.startFailed(message);
    return;
  }
  // A start after an end that fails is an end like any other.
  std::weak_ptr<HostSupervisor> weak = weak_from_this();
  platform_.dispatchMain([weak] {
    if (auto self = weak.lock()) self->restartOrGiveUp();
  });
}

void HostSupervisor::handOver(Start start, const std::shared_ptr<Launch>& launch, int64_t port) {
  {
    std::lock_guard lock(launchMutex_);
    if (launching_ == launch) launching_.reset();
    if (stopped_) return launch->end();
  }
  if (port > 0) {
    process_ = std::move(launch->process);
    stdinPipe_ = std::move(launch->stdinPipe);
    token_ = launch->token;
    port_ = port;
    restarting_ = false;
    watchHostExit();
    events_.ready(port);
  } else if (start == Start::First) {
    // Left running: the quit after the alert ends it.
    process_ = std::move(launch->process);
    stdinPipe_ = std::move(launch->stdinPipe);
    events_.startFailed("VireloHost did not report a listening port in time.");
  } else {
    launch->end();
    restartOrGiveUp();
  }
}

void HostSupervisor::watchHostExit() {
  if (!process_) return;
  Platform* platform = &platform_;
  std::weak_ptr<HostSupervisor> weak = weak_from_this();
  const HostProcess* watched = process_.get();
  process_->setExitHandler([platform, weak, watched] {
    platform->dispatchMain([weak, watched] {
      auto self = weak.lock();
      if (!self || self->process_.get() != watched) return;
      self->hostEnded();
    });
  });
}

void HostSupervisor::hostEnded() {
  // Its stdin goes with it; whatever it started may live on, and nothing waits for that.
  stdinPipe_.reset();
  process_.reset();
  port_ = 0;
  // Dies with its host: nothing the shell sends from now on carries it.
  token_.clear();
  restartOrGiveUp();
}

void HostSupervisor::restartOrGiveUp() {
  {
    std::lock_guard lock(launchMutex_);
    if (stopped_) return;
  }
  const auto now = platform_.monotonicNow();
  while (!restarts_.empty() && now - restarts_.front() >= kHostRestartWindow) restarts_.pop_front();
  if (restarts_.size() >= static_cast<size_t>(kMaxHostRestarts)) {
    restarting_ = false;
    events_.ended();
    return;
  }
  restarts_.push_back(now);
  restarting_ = true;
  events_.restarting();
  // Started as at start-up, without the update check: that belongs to the application's start.
  std::weak_ptr<HostSupervisor> weak = weak_from_this();
  platform_.dispatchBackground([weak] {
    if (auto self = weak.lock()) self->startHost(Start::Restart);
  });
}

void HostSupervisor::stop() {
  {
    std::lock_guard lock(launchMutex_);
    stopped_ = true;
    if (launching_) launching_->end();
    launching_.reset();
  }
  restarting_ = false;
  if (stdinPipe_) {
    stdinPipe_->close();
    stdinPipe_.reset();
  }
  if (process_) {
    if (process_->isRunning()) process_->terminate();
    process_.reset();
  }
}

}  // namespace virelo::shell
