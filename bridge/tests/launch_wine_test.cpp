// --launch run for real under Wine, starting the game-client stand-in, which reports what it
// received; the registry is read back with Wine's reg. The 64-bit stand-in serves most cases
// (it runs on every machine); Launch32 runs the 32-bit one, as the game's client is, where
// the machine runs 32-bit code.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "wine.h"
#include "wine_registry.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace vt = virelo::test_support;

namespace {

const std::string kDefaultId = "56872606-2c4e-4d28-ab9e-ea3e0f73dedf";
const std::string kMissing = "Missing VIRELO_GAME_EXE or VIRELO_GAME_DIR.\r\n";

using Env = std::map<std::string, std::optional<std::string>>;
using Report = std::map<std::string, std::string>;

class Launch : public ::testing::Test {
 protected:
  virtual std::string Client() const { return "game_client_standin.exe"; }

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "virelo-launch-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // A folder with a space: the path must reach the client as one argument.
    gameDir_ = root_ / "game dir";
    fs::create_directories(gameDir_);
    fs::copy_file(vt::windowsProgram(Client()), gameDir_ / "client.exe");
    reportFile_ = root_ / "report.txt";
    id_ = "launch-test-" + std::to_string(getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    vt::DeleteKey32(vt::UninstallKey(id_));
  }
  void TearDown() override {
    vt::DeleteKey32(vt::UninstallKey(id_));
    fs::remove_all(root_);
  }

  std::string Exe() const { return vt::WinePath((gameDir_ / "client.exe").string()); }
  std::string Dir() const { return vt::WinePath(gameDir_.string()); }

  // Everything a good launch needs; tests change or remove entries.
  Env BaseEnv() const {
    return {{"VIRELO_GAME_EXE", Exe()},
            {"VIRELO_GAME_DIR", Dir() + "\\"},
            {"VIRELO_GAME_LANG", std::nullopt},
            {"_TNT_CLIENT_APPLICATION_ID", id_},
            {"VIRELO_STANDIN_REPORT", vt::WinePath(reportFile_.string())},
            {"VIRELO_STANDIN_EXIT_CODE", std::nullopt},
            {"VIRELO_STANDIN_HOLD", std::nullopt},
            {"VIRELO_STANDIN_PIPE", std::nullopt}};
  }

  vt::SubprocessOptions LaunchCommand(const Env& env) const {
    auto options = vt::wineCommand(vt::bridgeExe(), {"--launch"});
    options.env = env;
    return options;
  }

  void InterruptEndsTheHeldClientWithOne();

  vt::RunResult RunLaunch(const Env& env) {
    fs::remove(reportFile_);
    auto r = vt::run(LaunchCommand(env), 90s);
    if (!r.status) ADD_FAILURE() << "--launch did not finish";
    return r;
  }

  // Empty when the client never ran.
  Report ReadReport() const {
    Report report;
    std::ifstream in(reportFile_);
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return report;
  }

  std::optional<std::string> Location(const std::string& id) const {
    auto v = vt::QueryValue32(vt::UninstallKey(id), "InstallLocation");
    if (!v) return std::nullopt;
    return v->data;
  }

  fs::path root_, gameDir_, reportFile_;
  std::string id_;
};

TEST_F(Launch, ClientGetsQuotedPathVerbAndLanguageInTheGameFolder) {
  struct Case {
    std::optional<std::string> language;
    std::string dirSuffix;  // what the folder ends in as the bridge reads it
    std::string expectedLanguage;
  };
  const Case cases[] = {{std::nullopt, "\\", "0"}, {"", "", "0"}, {"1031", "\\/", "1031"}};
  for (const auto& c : cases) {
    SCOPED_TRACE("language " + c.language.value_or("<unset>") + ", folder ending '" + c.dirSuffix +
                 "'");
    Env env = BaseEnv();
    env["VIRELO_GAME_LANG"] = c.language;
    env["VIRELO_GAME_DIR"] = Dir() + c.dirSuffix;
    auto r = RunLaunch(env);
    EXPECT_EQ(r.status->code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    Report report = ReadReport();
    EXPECT_EQ(report["command_line"], "\"" + Exe() + "\" gf " + c.expectedLanguage);
    EXPECT_EQ(report["argc"], "3");
    EXPECT_EQ(report["argv[0]"], Exe());
    EXPECT_EQ(report["argv[1]"], "gf");
    EXPECT_EQ(report["argv[2]"], c.expectedLanguage);
    // The platform shows a working directory without its trailing separator.
    EXPECT_EQ(report["cwd"], Dir());
    EXPECT_EQ(report["app_id_present"], "1");
    EXPECT_EQ(report["app_id"], id_);
    EXPECT_EQ(Location(id_), Dir() + "\\");
    // The entry is in the 32-bit view only: a 64-bit program does not see it.
    EXPECT_EQ(report["bits"], "64");
    EXPECT_EQ(report["install_location_error"], "2");  // ERROR_FILE_NOT_FOUND
  }
}

TEST_F(Launch, ClientExitCodeIsTheResult) {
  for (int code : {7, 0, 200}) {
    SCOPED_TRACE(code);
    Env env = BaseEnv();
    env["VIRELO_STANDIN_EXIT_CODE"] = std::to_string(code);
    auto r = RunLaunch(env);
    EXPECT_EQ(r.status->code, code);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(ReadReport().empty()) << "the client did not run";
  }
}

TEST_F(Launch, ArgumentsAfterTheSwitchAreIgnoredAndNotPassedOn) {
  auto options = LaunchCommand(BaseEnv());
  options.argv.insert(options.argv.end(), {"--ensure-registry", "extra argument"});
  options.env["VIRELO_STANDIN_EXIT_CODE"] = "7";
  fs::remove(reportFile_);
  auto r = vt::run(options, 90s);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->code, 7);
  EXPECT_EQ(ReadReport()["command_line"], "\"" + Exe() + "\" gf 0");
}

TEST_F(Launch, MissingExeOrFolderIsExitTwoWithoutRegistryOrClient) {
  struct Case {
    const char* what;
    std::optional<std::string> exe, dir;
  };
  const Case cases[] = {
      {"exe unset", std::nullopt, Dir()},
      {"exe empty", "", Dir()},
      {"folder unset", Exe(), std::nullopt},
      {"both unset", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Env env = BaseEnv();
    env["VIRELO_GAME_EXE"] = c.exe;
    env["VIRELO_GAME_DIR"] = c.dir;
    env["VIRELO_GAME_LANG"] = "1031";
    auto r = RunLaunch(env);
    EXPECT_EQ(r.status->code, 2);
    EXPECT_EQ(r.err, kMissing);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(ReadReport().empty()) << "a client was started";
  }
  EXPECT_FALSE(vt::KeyExists(vt::UninstallKey(id_)));
}

TEST_F(Launch, RefusedLanguageOrIdentifierIsExitTwoSayingWhyWithoutRegistryOrClient) {
  const std::string language = "VIRELO_GAME_LANG must be 1 to 16 letters, digits, '-' or '_'.\r\n";
  const std::string id = "_TNT_CLIENT_APPLICATION_ID must not contain a backslash.\r\n";
  struct Case {
    std::optional<std::string> language, applicationId;
    std::string says;
  };
  const Case cases[] = {
      {"0 --extra-arg \"two words\"", id_, language},
      {"en US", id_, language},
      {std::string(17, '1'), id_, language},
      {"de\"", id_, language},
      {"1031", id_ + "\\nested", id},
      {"1031", "\\", id},
      {"1 2", id_ + "\\nested", language},  // the language is judged first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language.value_or("<unset>") + " / " + c.applicationId.value_or("<unset>"));
    Env env = BaseEnv();
    env["VIRELO_GAME_LANG"] = c.language;
    env["_TNT_CLIENT_APPLICATION_ID"] = c.applicationId;
    auto r = RunLaunch(env);
    EXPECT_EQ(r.status->code, 2);
    EXPECT_EQ(r.err, c.says);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(ReadReport().empty()) << "a client was started";
  }
  EXPECT_FALSE(vt::KeyExists(vt::UninstallKey(id_)));
  EXPECT_FALSE(
      vt::KeyExists("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + id_));

  // The longest language there is reaches the client as one argument.
  Env env = BaseEnv();
  env["VIRELO_GAME_LANG"] = "zh_Hant-TW-12345";
  auto r = RunLaunch(env);
  EXPECT_EQ(r.status->code, 0);
  EXPECT_EQ(ReadReport()["argv[2]"], "zh_Hant-TW-12345");
}

TEST_F(Launch, ClientThatCannotStartIsExitThreeWithTheSystemCode) {
  Env env = BaseEnv();
  env["VIRELO_GAME_EXE"] = vt::WinePath((gameDir_ / "absent.exe").string());
  auto r = RunLaunch(env);
  EXPECT_EQ(r.status->code, 3);
  EXPECT_EQ(r.err, "CreateProcessW failed: 2\r\n");  // ERROR_FILE_NOT_FOUND
  EXPECT_EQ(r.out, "");
  // The entry is written before the start is tried.
  EXPECT_EQ(Location(id_), Dir() + "\\");
}

TEST_F(Launch, WithoutIdentifierTheDefaultKeyIsWrittenAndTheClientSeesNone) {
  const std::string key = vt::UninstallKey(kDefaultId);
  vt::DeleteKey32(key);
  Env env = BaseEnv();
  env["_TNT_CLIENT_APPLICATION_ID"] = std::nullopt;
  auto r = RunLaunch(env);
  EXPECT_EQ(r.status->code, 0);
  Report report = ReadReport();
  EXPECT_EQ(report["app_id_present"], "0");
  EXPECT_EQ(Location(kDefaultId), Dir() + "\\");
  vt::DeleteKey32(key);
}

TEST_F(Launch, RefusedRegistryWriteDoesNotStopTheClient) {
  Env env = BaseEnv();
  // Too long for a key name, so the entry cannot be created.
  env["_TNT_CLIENT_APPLICATION_ID"] = std::string(300, 'x');
  env["VIRELO_STANDIN_EXIT_CODE"] = "7";
  auto r = RunLaunch(env);
  EXPECT_EQ(r.status->code, 7);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadReport()["app_id"], std::string(300, 'x'));
}

// The stand-in waits to be terminated and ignores the interrupt itself, so only the bridge's
// handler can end it, and only with the code it chooses; nothing of the launch is left.
void Launch::InterruptEndsTheHeldClientWithOne() {
  Env env = BaseEnv();
  env["VIRELO_STANDIN_HOLD"] = "1";
  env["VIRELO_STANDIN_EXIT_CODE"] = "9";
  fs::remove(reportFile_);
  vt::Subprocess bridge(LaunchCommand(env));
  bridge.closeStdin();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(reportFile_) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(reportFile_)) << "the client did not start within 30 s";
  ASSERT_FALSE(bridge.waitFor(0ms)) << "the bridge ended while its client runs";
  // The signal must reach the bridge itself, not a loader that handed it to another process.
  ASSERT_TRUE(vt::commandOf(bridge.pid()).ends_with("VireloBridge.exe"))
      << "the process started is not the bridge but: " << vt::commandOf(bridge.pid());

  bridge.signal(SIGINT);  // reaches the bridge as CTRL_C_EVENT
  auto status = bridge.waitAll(30s);
  ASSERT_TRUE(status) << "the client was not ended within 30 s of the interrupt";
  EXPECT_EQ(status->code, 1);
  EXPECT_EQ(bridge.stderrText(), "");
  // The client's folder is this test's own, so what names it is the launch's.
  const std::string mine = root_.filename().string();
  const auto gone = std::chrono::steady_clock::now() + 5s;
  while (!vt::processesWith(mine).empty() && std::chrono::steady_clock::now() < gone)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(vt::processesWith(mine).empty()) << "the client still runs 5 s after the bridge ended";
}

TEST_F(Launch, ConsoleInterruptEndsTheClientWithOne) { InterruptEndsTheHeldClientWithOne(); }

// Where 32-bit programs do not run in the prefix (no wine32, or a kernel without 32-bit
// code), these say why and are skipped; the prefix's start found that out by running one.
class Launch32 : public Launch {
 protected:
  std::string Client() const override { return "game_client_standin32.exe"; }

  void SetUp() override {
    const vt::Wine32 wine32 = vt::wine32();
    ASSERT_TRUE(wine32.probed) << "the prefix's start did not say whether 32-bit programs run "
                                  "(scripts/wine-prefix start writes $WINEPREFIX/32-bit-programs)";
    if (!wine32.runs) GTEST_SKIP() << "32-bit programs do not run in this prefix: " << wine32.why;
    Launch::SetUp();
  }
};

TEST_F(Launch32, ClientReadsItsFolderFromItsOwnViewAndItsCodeIsTheResult) {
  Env env = BaseEnv();
  env["VIRELO_GAME_LANG"] = "1031";
  env["VIRELO_STANDIN_EXIT_CODE"] = "7";
  auto r = RunLaunch(env);
  EXPECT_EQ(r.status->code, 7);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  Report report = ReadReport();
  EXPECT_EQ(report["bits"], "32");
  EXPECT_EQ(report["install_location"], Dir() + "\\");
  EXPECT_EQ(report["command_line"], "\"" + Exe() + "\" gf 1031");
  EXPECT_EQ(report["cwd"], Dir());
  EXPECT_EQ(report["app_id"], id_);
}

TEST_F(Launch32, ConsoleInterruptEndsTheClientWithOne) { InterruptEndsTheHeldClientWithOne(); }

}  // namespace
