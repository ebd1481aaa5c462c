// --ensure-registry run for real under Wine; what it wrote is read back with Wine's reg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "wine.h"
#include "wine_registry.h"

using namespace std::chrono_literals;
namespace vt = virelo::test_support;

namespace {

const std::string kDefaultId = "56872606-2c4e-4d28-ab9e-ea3e0f73dedf";

using Env = std::map<std::string, std::optional<std::string>>;

vt::RunResult RunEnsureRegistry(const Env& env) {
  auto options = vt::wineCommand(vt::bridgeExe(), {"--ensure-registry"});
  options.env = env;
  auto r = vt::run(options, 60s);
  if (!r.status) ADD_FAILURE() << "--ensure-registry did not finish";
  // Neither of the mode's codes: Wine's own, with what it said (rare, under load).
  else if (r.status->code != 0 && r.status->code != 2)
    ADD_FAILURE() << "--ensure-registry ended with " << r.status->code << ", signal "
                  << r.status->signal << "; stdout: " << r.out << "; stderr: " << r.err;
  return r;
}

class EnsureRegistry : public ::testing::Test {
 protected:
  // An identifier of this test's own, so parallel runs never share a key.
  std::string Id(const std::string& tag) {
    std::string id = "ensure-registry-" + tag + "-" + std::to_string(getpid());
    keys_.push_back(vt::UninstallKey(id));
    vt::DeleteKey32(keys_.back());
    return id;
  }
  void TearDown() override {
    for (const auto& k : keys_) vt::DeleteKey32(k);
  }
  std::vector<std::string> keys_;
};

TEST_F(EnsureRegistry, WritesFolderWithExactlyOneTrailingBackslash) {
  struct Case {
    std::string gameDir, expected;
  };
  const Case cases[] = {
      {"C:\\Games\\Client", "C:\\Games\\Client\\"},
      {"C:\\Games\\Client\\\\/", "C:\\Games\\Client\\"},
      {"C:/Games/Client/", "C:/Games/Client\\"},
      {"/", "\\"},
  };
  const std::string id = Id("separators");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gameDir);
    auto r =
        RunEnsureRegistry({{"_TNT_CLIENT_APPLICATION_ID", id}, {"VIRELO_GAME_DIR", c.gameDir}});
    EXPECT_EQ(r.status->code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    auto value = vt::QueryValue32(vt::UninstallKey(id), "InstallLocation");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, "REG_EXPAND_SZ");
    EXPECT_EQ(value->data, c.expected);
  }
  // Only the 32-bit view holds the entry.
  EXPECT_FALSE(vt::KeyExists(vt::UninstallKey(id), /*view64=*/true));
}

TEST_F(EnsureRegistry, StoredBytesAreExactlyTheTextAndOneNul) {
  const std::string id = Id("bytes");
  ASSERT_EQ(RunEnsureRegistry({{"_TNT_CLIENT_APPLICATION_ID", id}, {"VIRELO_GAME_DIR", "C:\\G\\"}})
                .status->code,
            0);
  auto scratch = std::filesystem::temp_directory_path() / ("ensure-registry-" + id);
  std::filesystem::create_directories(scratch);
  std::string exported = vt::ExportKey32(vt::UninstallKey(id), scratch.string());
  std::filesystem::remove_all(scratch);
  // hex(2) is REG_EXPAND_SZ; "C:\G\" in UTF-16LE, then exactly one NUL character. (The
  // platform itself adds a NUL that a writer forgot to count, so this guards the type, the
  // UTF-16 encoding and a byte count that is too large or counts characters.)
  EXPECT_NE(exported.find("\"InstallLocation\"=hex(2):43,00,3a,00,5c,00,47,00,5c,00,00,00\r\n"),
            std::string::npos)
      << exported;
}

TEST_F(EnsureRegistry, UnsetOrEmptyIdentifierUsesTheDefaultKey) {
  const std::string key = vt::UninstallKey(kDefaultId);
  keys_.push_back(key);
  for (std::optional<std::string> id :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(id ? "empty" : "unset");
    vt::DeleteKey32(key);
    const std::string dir = id ? "C:\\Empty\\Id" : "C:\\Unset\\Id";
    auto r = RunEnsureRegistry({{"_TNT_CLIENT_APPLICATION_ID", id}, {"VIRELO_GAME_DIR", dir}});
    EXPECT_EQ(r.status->code, 0);
    auto value = vt::QueryValue32(key, "InstallLocation");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->data, dir + "\\");
  }
}

TEST_F(EnsureRegistry, AnIdentifierWithABackslashIsRefusedSayingWhyAndNothingIsWritten) {
  const std::string id = Id("nested");
  for (const std::string& given : {id + "\\inner", std::string("\\"), "..\\" + id}) {
    SCOPED_TRACE(given);
    auto r =
        RunEnsureRegistry({{"_TNT_CLIENT_APPLICATION_ID", given}, {"VIRELO_GAME_DIR", "C:\\G"}});
    EXPECT_EQ(r.status->code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "_TNT_CLIENT_APPLICATION_ID must not contain a backslash.\r\n");
  }
  // Neither the outer key nor one under it was made.
  EXPECT_FALSE(vt::KeyExists(vt::UninstallKey(id)));
  EXPECT_FALSE(
      vt::KeyExists("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + id));
}

TEST_F(EnsureRegistry, SecondRunOverwritesAndLeavesOtherValuesAlone) {
  const std::string id = Id("overwrite");
  const std::string key = vt::UninstallKey(id);
  vt::AddValue32(key, "DisplayName", "REG_SZ", "Kept as it is");
  vt::AddValue32(key, "InstallLocation", "REG_SZ", "D:\\Old\\");
  for (const char* dir : {"C:\\First", "C:\\Second\\"}) {
    SCOPED_TRACE(dir);
    auto r = RunEnsureRegistry({{"_TNT_CLIENT_APPLICATION_ID", id}, {"VIRELO_GAME_DIR", dir}});
    EXPECT_EQ(r.status->code, 0);
  }
  auto location = vt::QueryValue32(key, "InstallLocation");
  ASSERT_TRUE(location);
  EXPECT_EQ(location->type, "REG_EXPAND_SZ");
  EXPECT_EQ(location->data, "C:\\Second\\");
  auto name = vt::QueryValue32(key, "DisplayName");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->type, "REG_SZ");
  EXPECT_EQ(name->data, "Kept as it is");
}

TEST_F(EnsureRegistry, NothingToWriteOrNowhereToWriteIsExitTwoInSilence) {
  const std::string id = Id("failures");
  struct Case {
    const char* what;
    Env env;
  };
  const Case cases[] = {
      {"folder unset", {{"_TNT_CLIENT_APPLICATION_ID", id}, {"VIRELO_GAME_DIR", std::nullopt}}},
      {"folder empty", {{"_TNT_CLIENT_APPLICATION_ID", id}, {"VIRELO_GAME_DIR", ""}}},
      // A key name longer than the registry allows cannot be created.
      {"key refused",
       {{"_TNT_CLIENT_APPLICATION_ID", std::string(300, 'x')}, {"VIRELO_GAME_DIR", "C:\\G"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = RunEnsureRegistry(c.env);
    EXPECT_EQ(r.status->code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(vt::KeyExists(vt::UninstallKey(id)));
}

}  // namespace
