#pragma once
// The page's life cycle, from the warm-up's blank document to the host's page on screen, and
// what brings the page back when its load fails or the engine's content process ends. One table
// of (state, event) → (state, reactions); the delegate carries the reactions out.
//
// Threading: main thread only.

#include <chrono>
#include <deque>
#include <optional>
#include <span>
#include <string_view>

namespace virelo::shell {

// A failed load of the page is asked for again after this delay, doubled after each try, for at
// most kPageRetryEpisode from the first failure since the page last loaded; the next failure is
// final.
inline constexpr std::chrono::milliseconds kPageRetryFirstDelay{500};
inline constexpr std::chrono::seconds kPageRetryEpisode{30};
// An ended content process is recovered from unless this many recoveries happened within the
// window already; the end after that is final.
inline constexpr int kMaxPageRecoveries = 3;
inline constexpr std::chrono::minutes kPageRecoveryWindow{10};
// The host's page must have committed this long after it was asked for, whether bytes trickle
// in or not; past it the load has timed out.
inline constexpr std::chrono::seconds kPageCommitTimeout{60};
// The page is shown when its load finishes, or this long after its document committed: an
// image, font or script that never arrives does not keep the splash up.
inline constexpr std::chrono::seconds kPageShowAfterCommit{3};
// A content process the engine reports as not answering for this long is ended, and the page
// recovered as from any other end of its process.
inline constexpr std::chrono::seconds kPageUnresponsiveLimit{10};

enum class PageState {
  NoPage,     // no view yet
  WarmingUp,  // the blank warm-up document; no host named yet
  Loading,    // the host's page was asked for; its document has not replaced the one shown
  Committed,  // the host's page is in the view, still loading
  Shown,      // the host's page has loaded
  Retrying,   // its load failed; it is asked for again after a delay
  HostGone,   // the host ended: the page belongs to the host's restart until a host is named
  Quitting,   // the user's own quit: nothing is brought back
  GaveUp,     // past a bound: the alert is up
};

enum class PageEvent {
  WarmUpStarted,
  BlankCommit,  // the warm-up document, or any document that is not the current host's page
  BlankFinish,
  HostCommit,  // the current host's page replaced what the view showed
  HostFinish,
  FailedBeforeCommit,
  FailedAfterCommit,
  TimedOut,
  ShowDue,  // kPageShowAfterCommit after the host's page committed
  ProcessEnded,
  Unresponsive,  // the content process has not answered for kPageUnresponsiveLimit
  HostEnded,  // the host ended, whether another is started or not
  HostNamed,  // a host named its port; its page is being loaded
  Quit,
  RetryDue,
};

enum PageReaction : unsigned {
  kNoReaction = 0,
  kShowSplash = 1u << 0,   // the splash over the window again, as for a host restart
  kSilencePage = 1u << 1,  // nothing the page asks for is done until a new document commits
  kRevealPage = 1u << 2,   // the view shown, the splash faded, the host's status asked for
  kRetryLoad = 1u << 3,    // a failed load: asked for again later (bounded by the episode)
  kRecover = 1u << 4,      // an ended process: asked for again at once (bounded by the window)
  kLoadAgain = 1u << 5,    // the page asked for again, from the same origin, same bootstrap
  kCancelRetry = 1u << 6,  // a retry that is waited for is dropped
  kEndEpisode = 1u << 7,   // the page loaded: the next failure starts a new episode
  kGiveUp = 1u << 8,       // the start-up alert; closing it quits
  kEndProcess = 1u << 9,   // the content process ended first (a hung one)
};

struct PageTransition {
  PageState from;
  PageEvent event;
  PageState to;
  unsigned reactions;
};

// Events without a row in a state leave it as it is and cause nothing: a finish or a failure of
// a document that is no longer the page, anything while the host is gone (the host's restart
// loads a page anyway), and anything during the user's quit or after giving up.
std::span<const PageTransition> pageTransitions();

std::string_view pageStateName(PageState state);

class PageLifecycle {
 public:
  // Applies `event` at `now` and answers the reactions to carry out. A bounded reaction
  // (kRetryLoad, kRecover) past its bound becomes kGiveUp, and the state GaveUp.
  unsigned handle(PageEvent event, std::chrono::steady_clock::time_point now);
  PageState state() const { return state_; }
  // How long the retry that kRetryLoad asked for waits.
  std::chrono::milliseconds retryDelay() const { return retryDelay_; }

 private:
  bool admitRetry(std::chrono::steady_clock::time_point now);
  bool admitRecovery(std::chrono::steady_clock::time_point now);

  PageState state_ = PageState::NoPage;
  std::optional<std::chrono::steady_clock::time_point> episodeStart_;
  std::chrono::milliseconds nextDelay_ = kPageRetryFirstDelay;
  std::chrono::milliseconds retryDelay_{0};
  std::deque<std::chrono::steady_clock::time_point> recoveries_;
};

}  // namespace virelo::shell
