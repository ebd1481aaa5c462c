// One running copy: real lock files and Unix sockets in a private folder. Copies are objects of
// one test process (a lock taken through another open file is held against it, as against
// another process); the first copy's main loop runs on a thread of its own.
#include <fcntl.h>
#include <poll.h>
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
enum class Answer { Serve, HangUp };

// The first copy's main loop: accepts later copies and serves their requests.
class FirstCopyLoop {
 public:
  explicit FirstCopyLoop(SingleInstance& instance, Answer answer = Answer::Serve)
      : instance_(instance), answer_(answer), thread_([this] { run(); }) {}
  ~FirstCopyLoop() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<int> cameForward{0};

 private:
  void run() {
    std::vector<UniqueFd> clients;
    while (!stop_) {
      std::vector<pollfd> fds{{instance_.listener(), POLLIN, 0}};
      for (const auto& client : clients) fds.push_back({client.get(), POLLIN, 0});
      if (poll(fds.data(), fds.size(), 10) <= 0) continue;
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents && !instance_.serveClient(fds[i].fd, [this] { ++cameForward; }))
          clients[i - 1].reset();
      }
      std::erase_if(clients, [](const UniqueFd& client) { return !client; });
      if (fds[0].revents) {
        UniqueFd client = instance_.acceptClient();
        // Told the process id, then gone: a copy that ends while it is asked.
        if (client && answer_ == Answer::Serve) clients.push_back(std::move(client));
      }
    }
  }

  SingleInstance& instance_;
  Answer answer_;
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

// A copy that is ending never makes a later one give way: the later copy takes the lock once it
// is free and serves in its place.
TEST(SingleInstance, NeverGivesWayToACopyThatEnds) {
  struct Case {
    std::string name;
    std::function<void(SingleInstance&)> ending;
  } cases[] = {
      {"stopped serving", [](SingleInstance& first) { first.stopServing(); }},
      {"hangs up when asked", [](SingleInstance&) {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto first = std::make_unique<SingleInstance>(dir.path(), kId);
    ASSERT_FALSE(first->forwardToRunningCopy());
    c.ending(*first);
    auto loop = std::make_unique<FirstCopyLoop>(*first, Answer::HangUp);
    // The ending copy's process is gone (its lock with it) a little later.
    std::thread end([&] {
      std::this_thread::sleep_for(300ms);
      loop.reset();
      first.reset();
    });
    SingleInstance later(dir.path(), kId);
    EXPECT_FALSE(later.forwardToRunningCopy({}, 10s)) << c.name;
    EXPECT_TRUE(later.serving()) << c.name;
    end.join();

    SingleInstance third(dir.path(), kId);
    FirstCopyLoop serving(later);
    EXPECT_TRUE(third.forwardToRunningCopy()) << c.name << ": the new first copy answers";
  }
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
