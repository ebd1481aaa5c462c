#include "page_lifecycle.h"

#include <algorithm>
#include <array>

namespace virelo::shell {
namespace {

using S = PageState;
using E = PageEvent;

constexpr unsigned kFailure = kShowSplash | kSilencePage | kRetryLoad;
constexpr unsigned kProcessEnd = kShowSplash | kSilencePage | kRecover;
constexpr unsigned kHung = kProcessEnd | kEndProcess;

constexpr std::array kTable{
    PageTransition{S::NoPage, E::WarmUpStarted, S::WarmingUp, kNoReaction},
    PageTransition{S::NoPage, E::HostNamed, S::Loading, kNoReaction},
    PageTransition{S::NoPage, E::HostEnded, S::HostGone, kNoReaction},
    PageTransition{S::NoPage, E::Quit, S::Quitting, kNoReaction},

    // The blank document is no page: its commit, finish, failure or end changes nothing, and
    // the host's page starts a content process of its own when it loads.
    PageTransition{S::WarmingUp, E::HostNamed, S::Loading, kNoReaction},
    PageTransition{S::WarmingUp, E::HostEnded, S::HostGone, kNoReaction},
    PageTransition{S::WarmingUp, E::Quit, S::Quitting, kNoReaction},

    PageTransition{S::Loading, E::HostCommit, S::Committed, kNoReaction},
    // Engines commit before they finish; a finish without a commit is still the page's.
    PageTransition{S::Loading, E::HostFinish, S::Shown, kRevealPage | kEndEpisode},
    PageTransition{S::Loading, E::FailedBeforeCommit, S::Retrying, kFailure},
    PageTransition{S::Loading, E::FailedAfterCommit, S::Retrying, kFailure},
    PageTransition{S::Loading, E::TimedOut, S::Retrying, kFailure},
    PageTransition{S::Loading, E::ProcessEnded, S::Loading, kProcessEnd},
    PageTransition{S::Loading, E::Unresponsive, S::Loading, kHung},
    PageTransition{S::Loading, E::HostEnded, S::HostGone, kShowSplash},
    PageTransition{S::Loading, E::HostNamed, S::Loading, kNoReaction},
    PageTransition{S::Loading, E::Quit, S::Quitting, kNoReaction},

    PageTransition{S::Committed, E::HostCommit, S::Committed, kNoReaction},
    PageTransition{S::Committed, E::HostFinish, S::Shown, kRevealPage | kEndEpisode},
    PageTransition{S::Committed, E::FailedBeforeCommit, S::Retrying, kFailure},
    PageTransition{S::Committed, E::FailedAfterCommit, S::Retrying, kFailure},
    PageTransition{S::Committed, E::TimedOut, S::Retrying, kFailure},
    // Its document is there: what is still loading is the page's own business.
    PageTransition{S::Committed, E::ShowDue, S::Shown, kRevealPage | kEndEpisode},
    PageTransition{S::Committed, E::ProcessEnded, S::Loading, kProcessEnd},
    PageTransition{S::Committed, E::Unresponsive, S::Loading, kHung},
    PageTransition{S::Committed, E::HostEnded, S::HostGone, kShowSplash},
    PageTransition{S::Committed, E::HostNamed, S::Loading, kNoReaction},
    PageTransition{S::Committed, E::Quit, S::Quitting, kNoReaction},

    // The page's own navigations and reloads run the finished-load steps again.
    PageTransition{S::Shown, E::HostCommit, S::Committed, kNoReaction},
    PageTransition{S::Shown, E::HostFinish, S::Shown, kRevealPage},
    PageTransition{S::Shown, E::FailedBeforeCommit, S::Retrying, kFailure},
    PageTransition{S::Shown, E::FailedAfterCommit, S::Retrying, kFailure},
    PageTransition{S::Shown, E::TimedOut, S::Retrying, kFailure},
    PageTransition{S::Shown, E::ProcessEnded, S::Loading, kProcessEnd},
    PageTransition{S::Shown, E::Unresponsive, S::Loading, kHung},
    PageTransition{S::Shown, E::HostEnded, S::HostGone, kShowSplash},
    PageTransition{S::Shown, E::HostNamed, S::Loading, kNoReaction},
    PageTransition{S::Shown, E::Quit, S::Quitting, kNoReaction},

    // Late failures of the load that failed, and a process that ends meanwhile, are covered by
    // the retry, which loads into a new content process anyway.
    PageTransition{S::Retrying, E::RetryDue, S::Loading, kLoadAgain},
    // A hung process would hold the retry up: it goes, and the retry starts another.
    PageTransition{S::Retrying, E::Unresponsive, S::Retrying, kEndProcess},
    PageTransition{S::Retrying, E::HostCommit, S::Committed, kCancelRetry},
    PageTransition{S::Retrying, E::HostEnded, S::HostGone, kCancelRetry | kShowSplash},
    PageTransition{S::Retrying, E::HostNamed, S::Loading, kCancelRetry},
    PageTransition{S::Retrying, E::Quit, S::Quitting, kCancelRetry},

    // What fails while the host is gone belongs to its restart, which loads a page of its own.
    PageTransition{S::HostGone, E::HostNamed, S::Loading, kNoReaction},
    PageTransition{S::HostGone, E::Quit, S::Quitting, kNoReaction},
};

}  // namespace

std::span<const PageTransition> pageTransitions() { return kTable; }

std::string_view pageStateName(PageState state) {
  constexpr std::array<std::string_view, 9> kNames{"NoPage",    "WarmingUp", "Loading",
                                                   "Committed", "Shown",     "Retrying",
                                                   "HostGone",  "Quitting",  "GaveUp"};
  return kNames.at(static_cast<size_t>(state));
}

unsigned PageLifecycle::handle(PageEvent event, std::chrono::steady_clock::time_point now) {
  const auto row = std::find_if(kTable.begin(), kTable.end(), [&](const PageTransition& t) {
    return t.from == state_ && t.event == event;
  });
  if (row == kTable.end()) return kNoReaction;
  unsigned reactions = row->reactions;
  state_ = row->to;
  if (event == PageEvent::HostNamed) {
    // Another host, another page: its failures start afresh.
    episodeStart_.reset();
    nextDelay_ = kPageRetryFirstDelay;
  }
  if (reactions & kEndEpisode) {
    episodeStart_.reset();
    nextDelay_ = kPageRetryFirstDelay;
  }
  if (((reactions & kRetryLoad) && !admitRetry(now)) ||
      ((reactions & kRecover) && !admitRecovery(now))) {
    state_ = PageState::GaveUp;
    // A hung process is ended all the same: the alert's window must answer.
    reactions = kShowSplash | kSilencePage | kGiveUp | (reactions & kEndProcess);
  }
  return reactions;
}

bool PageLifecycle::admitRetry(std::chrono::steady_clock::time_point now) {
  if (!episodeStart_) episodeStart_ = now;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*episodeStart_ +
                                                                          kPageRetryEpisode - now);
  if (left <= std::chrono::milliseconds::zero()) return false;
  // The last try of an episode comes at its end, not after it.
  retryDelay_ = std::min(nextDelay_, left);
  nextDelay_ *= 2;
  return true;
}

bool PageLifecycle::admitRecovery(std::chrono::steady_clock::time_point now) {
  while (!recoveries_.empty() && now - recoveries_.front() >= kPageRecoveryWindow)
    recoveries_.pop_front();
  if (recoveries_.size() >= static_cast<size_t>(kMaxPageRecoveries)) return false;
  recoveries_.push_back(now);
  return true;
}

}  // namespace virelo::shell
