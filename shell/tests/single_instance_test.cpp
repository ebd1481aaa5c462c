// One running copy: real lock files and Unix sockets in a private folder. Copies are objects of
// one test process (a lock taken through another open file is held against it, as against
// another process); the first copy's main loop runs on a thread of its own.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "single_instance.h"

namespace virelo::shell {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

constexpr const char* kId = "app.virelo.test";

// What the first copy's main loop does with the connections of later copies.
enum class Answer {
  Serve,
  HangUp,             // told the process id, then gone: a copy that ends while it is asked
  StopAfterAccept,    // begins to quit between telling its id and reading the request
  SlowToComeForward,  // coming forward holds its main loop for `busyFor`
};

// The first copy's main loop as a backend runs it: accepts later copies, serves their requests,
// drops each at its deadline and rests the listener when told to back off.
class FirstCopyLoop {
 public:
  explicit FirstCopyLoop(SingleInstance& instance, Answer answer = Answer::Serve,
                         std::chrono::milliseconds busyFor = 0ms)
      : instance_(instance), answer_(answer), busyFor_(busyFor), thread_([this] { run(); }) {}
  ~FirstCopyLoop() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<int> cameForward{0};
  std::atomic<size_t> mostServedAtOnce{0};
  std::atomic<int> backOffs{0};
  std::atomic<int> turns{0};
  std::string lastHandOver() {
    std::lock_guard lock(mu_);
    return lastHandOver_;
  }

 private:
  void run() {
    std::vector<std::unique_ptr<SingleInstance::LaterCopy>> clients;
    auto restingUntil = std::chrono::steady_clock::now();
    while (!stop_) {
      ++turns;
      const bool resting = std::chrono::steady_clock::now() < restingUntil;
      std::vector<pollfd> fds{{resting ? -1 : instance_.listener(), POLLIN, 0}};
      for (const auto& client : clients) fds.push_back({client->fd(), POLLIN, 0});
      const int ready = poll(fds.data(), fds.size(), 10);
      const auto now = std::chrono::steady_clock::now();
      for (size_t i = 1; i < fds.size(); ++i) {
        auto& client = clients[i - 1];
        if (ready > 0 && fds[i].revents &&
            !instance_.serveClient(*client, [this](const std::string& handOver) {
              if (answer_ == Answer::SlowToComeForward) std::this_thread::sleep_for(busyFor_);
              ++cameForward;
              std::lock_guard lock(mu_);
              lastHandOver_ = handOver;
            }))
          client.reset();
        else if (now >= client->deadline()) client.reset();
      }
      std::erase_if(clients, [](const auto& client) { return !client; });
      if (ready > 0 && fds[0].revents) {
        auto accepted = instance_.acceptClient();
        if (accepted.backOff) {
          ++backOffs;
          restingUntil = now + kAcceptBackOff;
        }
        if (accepted.client && answer_ == Answer::StopAfterAccept) instance_.stopServing();
        if (accepted.client && answer_ != Answer::HangUp)
          clients.push_back(std::move(accepted.client));
        mostServedAtOnce = std::max(mostServedAtOnce.load(), clients.size());
      }
    }
  }

  SingleInstance& instance_;
  Answer answer_;
  std::chrono::milliseconds busyFor_;
  std::mutex mu_;
  std::string lastHandOver_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SingleInstance, FirstCopyServesEveryLaterOne) {
  TempDir dir;
  const auto folder = dir.path() / "data";
  SingleInstance first(folder, kId);
  ASSERT_FALSE(first.forwardToRunningCopy());
  ASSERT_TRUE(first.serving());
  FirstCopyLoop loop(first);

  for (int copy = 1; copy <= 2; ++copy) {
    SingleInstance later(folder, kId);
    pid_t asked = 0;
    EXPECT_TRUE(later.forwardToRunningCopy([&](pid_t pid) { asked = pid; }));
    EXPECT_EQ(asked, getpid());
    EXPECT_EQ(later.firstCopyPid(), getpid());
    EXPECT_FALSE(later.serving());
    EXPECT_EQ(loop.cameForward, copy);  // before the later copy heard back
  }
}

TEST(SingleInstance, CopiesStartedTogetherLeaveExactlyOne) {
  TempDir dir;
  SingleInstance a(dir.path(), kId), b(dir.path(), kId);
  auto startA = std::async(std::launch::async, [&] { return a.forwardToRunningCopy(); });
  auto startB = std::async(std::launch::async, [&] { return b.forwardToRunningCopy(); });
  // The first copy answers at once; the other waits for it to serve.
  std::future<bool>* first = nullptr;
  for (auto deadline = std::chrono::steady_clock::now() + 5s; !first;) {
    if (startA.wait_for(5ms) == std::future_status::ready) first = &startA;
    else if (startB.wait_for(5ms) == std::future_status::ready) first = &startB;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  }
  SingleInstance& firstCopy = first == &startA ? a : b;
  FirstCopyLoop loop(firstCopy);
  std::future<bool>& other = first == &startA ? startB : startA;
  EXPECT_FALSE(first->get());
  EXPECT_TRUE(other.get());
  EXPECT_TRUE(firstCopy.serving());
  EXPECT_EQ(loop.cameForward, 1);
}

// A copy that is ending never makes a later one give way, nor comes forward: the later copy
// takes the lock once it is free and serves in its place.
TEST(SingleInstance, NeverGivesWayToACopyThatEnds) {
  struct Case {
    std::string name;
    std::function<void(SingleInstance&)> ending;
    Answer answer;
  } cases[] = {
      {"stopped serving", [](SingleInstance& first) { first.stopServing(); }, Answer::Serve},
      {"hangs up when asked", [](SingleInstance&) {}, Answer::HangUp},
      {"begins to quit while asked", [](SingleInstance&) {}, Answer::StopAfterAccept},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto first = std::make_unique<SingleInstance>(dir.path(), kId);
    ASSERT_FALSE(first->forwardToRunningCopy());
    c.ending(*first);
    auto loop = std::make_unique<FirstCopyLoop>(*first, c.answer);
    int cameForward = 0;
    // The ending copy's process is gone (its lock with it) a little later.
    std::thread end([&] {
      std::this_thread::sleep_for(300ms);
      cameForward = loop->cameForward;
      loop.reset();
      first.reset();
    });
    SingleInstance later(dir.path(), kId);
    EXPECT_FALSE(later.forwardToRunningCopy({}, 10s)) << c.name;
    EXPECT_TRUE(later.serving()) << c.name;
    end.join();
    EXPECT_EQ(cameForward, 0) << c.name << ": a copy that is ending stays where it is";

    SingleInstance third(dir.path(), kId);
    FirstCopyLoop serving(later);
    EXPECT_TRUE(third.forwardToRunningCopy()) << c.name << ": the new first copy answers";
  }
}

// A copy that says it is ending is waited for past the patience, as long as it takes to go
// (within kEndingPatience): running beside it would leave a copy that serves no later one.
TEST(SingleInstance, WaitsPastItsPatienceForACopyThatSaidItIsEnding) {
  TempDir dir;
  auto first = std::make_unique<SingleInstance>(dir.path(), kId);
  ASSERT_FALSE(first->forwardToRunningCopy());
  auto loop = std::make_unique<FirstCopyLoop>(*first, Answer::StopAfterAccept);
  std::thread end([&] {
    std::this_thread::sleep_for(800ms);
    loop.reset();
    first.reset();
  });
  SingleInstance later(dir.path(), kId);
  EXPECT_FALSE(later.forwardToRunningCopy({}, 200ms));
  EXPECT_TRUE(later.serving()) << "took the lock once the ending copy had gone";
  end.join();
}

// A first copy whose main loop is held up in coming forward for longer than the later copy's
// patience has the request all the same: the later copy ends (else two would run).
TEST(SingleInstance, FirstCopyBusyComingForwardIsNotTakenAsGone) {
  TempDir dir;
  SingleInstance first(dir.path(), kId);
  ASSERT_FALSE(first.forwardToRunningCopy());
  FirstCopyLoop loop(first, Answer::SlowToComeForward, 2500ms);
  SingleInstance later(dir.path(), kId);
  EXPECT_TRUE(later.forwardToRunningCopy({}, 500ms)) << "taken as gone";
  EXPECT_FALSE(later.serving());
  loop.stop();
  EXPECT_EQ(loop.cameForward, 1);
}

TEST(SingleInstance, RunsAloneWhenTheLockHolderNeverAnswers) {
  TempDir dir;
  SingleInstance first(dir.path(), kId);
  ASSERT_FALSE(first.forwardToRunningCopy());
  first.stopServing();  // lock held, nobody listening
  SingleInstance later(dir.path(), kId);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(later.forwardToRunningCopy({}, 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_FALSE(later.serving());
  EXPECT_EQ(later.listener(), -1);
}

// A raw connection to the first copy's socket, made without waiting; invalid when refused.
UniqueFd connectRaw(const std::filesystem::path& socketPath) {
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socketPath.c_str());
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

size_t openDescriptors() {
  return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                              std::filesystem::directory_iterator()));
}

// Connections that never send anything hold no more than a few places, each for a short while:
// the first copy's descriptors stay bounded, and a real later copy is still served.
TEST(SingleInstance, IdleConnectionsNeitherPileUpNorShutOutALaterCopy) {
  TempDir dir;
  SingleInstance first(dir.path(), kId);
  ASSERT_FALSE(first.forwardToRunningCopy());
  FirstCopyLoop loop(first);
  const auto socketPath = dir.path() / (std::string(kId) + ".socket");
  const size_t before = openDescriptors();
  std::vector<UniqueFd> idle;
  for (auto until = std::chrono::steady_clock::now() + 3s;
       idle.size() < 300 && std::chrono::steady_clock::now() < until;) {
    if (UniqueFd fd = connectRaw(socketPath)) idle.push_back(std::move(fd));
    else std::this_thread::sleep_for(1ms);  // the queue is full until the loop takes some
  }
  ASSERT_EQ(idle.size(), 300u) << "the first copy stopped taking connections";
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(loop.mostServedAtOnce, kMaxLaterCopies);
  EXPECT_LE(openDescriptors(), before + idle.size() + kMaxLaterCopies);

  // The idle ones stay open; the first copy drops them at their deadline.
  SingleInstance later(dir.path(), kId);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(later.forwardToRunningCopy({}, 3s)) << "shut out by idle connections";
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLaterCopyDeadline + 1s);
  EXPECT_EQ(loop.cameForward, 1);
}

// Out of descriptors, the first copy closes what it cannot serve and rests its listener instead
// of finding it readable on every turn of its loop.
TEST(SingleInstance, OutOfDescriptorsTheListenerBacksOff) {
  TempDir dir;
  SingleInstance first(dir.path(), kId);
  ASSERT_FALSE(first.forwardToRunningCopy());
  const auto socketPath = dir.path() / (std::string(kId) + ".socket");
  UniqueFd waiting = connectRaw(socketPath);
  ASSERT_TRUE(waiting);
  std::vector<UniqueFd> filler;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = openDescriptors() + 16;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  while (UniqueFd fd{dup(waiting.get())}) filler.push_back(std::move(fd));
  const auto accepted = first.acceptClient();
  filler.clear();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_FALSE(accepted.client);
  EXPECT_TRUE(accepted.backOff);
  pollfd listener{first.listener(), POLLIN, 0};
  EXPECT_EQ(poll(&listener, 1, 0), 0) << "the connection it could not serve is still queued";
  char c;
  pollfd peer{waiting.get(), POLLIN, 0};
  ASSERT_EQ(poll(&peer, 1, 1000), 1);
  EXPECT_EQ(read(waiting.get(), &c, 1), 0) << "closed, so the later copy tries again";
}

// A first copy that takes no connection at all (its queue full, its loop stuck) leaves the
// later copy waiting no longer than its patience, and then it runs alone.
TEST(SingleInstance, RunsAloneWhenTheFirstCopyNeverAccepts) {
  TempDir dir;
  auto first = std::make_unique<SingleInstance>(dir.path(), kId);
  ASSERT_FALSE(first->forwardToRunningCopy());
  const auto socketPath = dir.path() / (std::string(kId) + ".socket");
  std::vector<UniqueFd> queued;
  while (UniqueFd fd = connectRaw(socketPath)) queued.push_back(std::move(fd));
  ASSERT_EQ(errno, EAGAIN) << "the listener's queue is full";

  SingleInstance later(dir.path(), kId);
  const auto start = std::chrono::steady_clock::now();
  auto result =
      std::async(std::launch::async, [&] { return later.forwardToRunningCopy({}, 500ms); });
  const bool ended = result.wait_for(5s) == std::future_status::ready;
  if (!ended) first.reset();  // its connect returns once nobody listens
  ASSERT_TRUE(ended) << "the later copy still waits for the first copy after 5 s";
  EXPECT_FALSE(result.get());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(later.serving());
}

// The desktop's hand-over reaches the first copy with the request; a malformed or oversized one
// is dropped, and the request still brings the first copy forward.
TEST(SingleInstance, HandOverTravelsWithTheRequestWhenWellFormed) {
  TempDir dir;
  SingleInstance first(dir.path(), kId);
  ASSERT_FALSE(first.forwardToRunningCopy());
  FirstCopyLoop loop(first);
  const std::string longest(kMaxHandOverToken, 'a');
  struct Case {
    std::string sent, received;
  } cases[] = {
      {"openbox-12-host-virelo-0_TIME4242", "openbox-12-host-virelo-0_TIME4242"},
      {longest, longest},
      {"", ""},
      {longest + "a", ""},
      {"two words", ""},
      {"line\nbreak", ""},
  };
  for (const auto& c : cases) {
    SingleInstance later(dir.path(), kId);
    EXPECT_TRUE(later.forwardToRunningCopy({}, kInstancePatience, c.sent)) << c.sent;
    EXPECT_EQ(loop.lastHandOver(), c.received) << c.sent;
  }
  EXPECT_EQ(loop.cameForward, int(std::size(cases)));
}

// Requests the first copy must not take: no line end within the bound, or not a request.
TEST(SingleInstance, MalformedRequestsAreDroppedUnanswered) {
  TempDir dir;
  SingleInstance first(dir.path(), kId);
  ASSERT_FALSE(first.forwardToRunningCopy());
  FirstCopyLoop loop(first);
  const auto socketPath = dir.path() / (std::string(kId) + ".socket");
  for (const std::string& request : {std::string(400, 'a'), std::string("activatex\n"),
                                     "activate " + std::string(300, 'b') + "\n"}) {
    UniqueFd fd = connectRaw(socketPath);
    ASSERT_TRUE(fd);
    // Blocking from here: each wait below ends with the first copy's answer or hang-up.
    fcntl(fd.get(), F_SETFL, 0);
    timeval bound{5, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[64];
    ssize_t n;
    while ((n = recv(fd.get(), buffer, sizeof buffer, 0)) > 0) answer.append(buffer, size_t(n));
    // Hung up, with a reset when it left part of the request unread.
    EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "not hung up within 5 s";
    EXPECT_EQ(answer, std::to_string(getpid()) + "\n") << request.substr(0, 12);
  }
  EXPECT_EQ(loop.cameForward, 0);
}

TEST(SingleInstance, StaleSocketOfACrashedCopyIsReplaced) {
  TempDir dir;
  const auto socketPath = dir.path() / (std::string(kId) + ".socket");
  {
    UniqueFd stale(socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }  // closed, its file left behind
  SingleInstance first(dir.path(), kId);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(first.forwardToRunningCopy());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // no waiting for a copy that is gone
  ASSERT_TRUE(first.serving());
  FirstCopyLoop loop(first);
  SingleInstance later(dir.path(), kId);
  EXPECT_TRUE(later.forwardToRunningCopy());
}

TEST(SingleInstance, FolderThatOthersCouldWriteToOrThatIsNoneMeansRunningAlone) {
  TempDir dir;
  const std::string longName(120, 'x');
  struct Case {
    std::string name;
    std::filesystem::path folder;
    std::function<void(const std::filesystem::path&)> make;
    bool serves;
  } cases[] = {
      {"missing, with its parent", dir.path() / "a" / "Virelo", [](auto&) {}, true},
      {"writable by the group", dir.path() / "group",
       [](auto& f) {
         mkdir(f.c_str(), 0700);
         chmod(f.c_str(), 0770);
       },
       false},
      {"writable by others", dir.path() / "others",
       [](auto& f) {
         mkdir(f.c_str(), 0700);
         chmod(f.c_str(), 0702);
       },
       false},
      {"a file", dir.path() / "file",
       [](auto& f) { close(open(f.c_str(), O_CREAT | O_WRONLY, 0600)); }, false},
      {"socket path too long", dir.path() / longName, [](auto&) {}, false},
  };
  for (const auto& c : cases) {
    c.make(c.folder);
    SingleInstance copy(c.folder, kId);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(copy.forwardToRunningCopy()) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.name;
    EXPECT_EQ(copy.serving(), c.serves) << c.name;
    if (c.serves) {
      struct stat st;
      ASSERT_EQ(stat(c.folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
    }
  }
}

}  // namespace
}  // namespace virelo::shell
