#include "host_supervisor.h"

#include <unistd.h>

#include "data_files.h"
#include "host_output.h"

namespace virelo::shell {

HostSupervisor::HostSupervisor(Platform& platform, Events events)
    : platform_(platform), events_(std::move(events)) {}

HostSupervisor::~HostSupervisor() = default;

bool HostSupervisor::createToken() {
  uint8_t random[32];
  if (!platform_.secureRandomBytes(random, sizeof random)) return false;
  token_ = hexToken(random);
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
    platform_.dispatchMain([platform, weak] {
      if (auto self = weak.lock()) self->events_.willQuitForUpdate();
      platform->terminate();
    });
    return true;
  }
  return false;
}

void HostSupervisor::bootHost() {
  const auto host = locateHostBinary();
  if (!host) {
    events_.startFailed(platform_.hostNotFoundText());
    return;
  }
  if (checkForMacUpdateIfBundled(*host)) return;
  {
    std::lock_guard lock(startingMu_);
    if (stopped_) return;
  }

  LaunchError error;
  auto launched = launchService(*host, &error);
  if (!launched) {
    events_.startFailed("Could not start VireloHost: " + error.description);
    return;
  }
  auto handover = std::make_shared<ServiceRun>(std::move(*launched));
  {
    std::lock_guard lock(startingMu_);
    if (stopped_) {
      handover->process->terminate();
      return;
    }
    starting_ = handover;
  }
  // A failed write (the host is already gone) is no error of its own: the port wait then sees
  // the end of the output and the alert comes at once.
  handover->stdinPipe->write(token_ + "\n");
  const int64_t port = waitForHostPort(handover->stdoutRead.get(), hostPortTimeoutSeconds);
  if (port > 0) drainInBackground(std::move(handover->stdoutRead));
  handover->stdoutRead.reset();

  // Process, pipe and port arrive together, in one main-queue step, once this queue no longer
  // touches them.
  std::weak_ptr<HostSupervisor> weak = weak_from_this();
  platform_.dispatchMain([weak, handover, port] {
    auto self = weak.lock();
    bool stopped = !self;
    if (self) {
      std::lock_guard lock(self->startingMu_);
      self->starting_.reset();
      stopped = self->stopped_;
    }
    if (stopped) {
      handover->stdinPipe->close();
      handover->process->terminate();
      return;
    }
    self->process_ = std::move(handover->process);
    self->stdinPipe_ = std::move(handover->stdinPipe);
    if (port > 0) {
      self->port_ = port;
      self->watchHostExit();
      self->events_.ready(port);
    } else {
      self->events_.startFailed("VireloHost did not report a listening port in time.");
    }
  });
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
      self->events_.ended();
    });
  });
}

void HostSupervisor::stop() {
  {
    // Its stdin is the background queue's until the hand-over; the signal is enough.
    std::lock_guard lock(startingMu_);
    stopped_ = true;
    if (auto starting = starting_.lock()) starting->process->terminate();
  }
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
