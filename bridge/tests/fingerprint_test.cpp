// Composition and hashing rules of the --fingerprint mode, against a scripted machine. The
// readers and ComputeSha256 are supplied here (OpenSSL stands in for the system provider);
// the real ones are exercised under Wine.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <regex>
#include <string>
#include <vector>

#include "fingerprint.h"
#include "fingerprint_hash.h"

namespace virelo::bridge {

using namespace std::string_literals;

namespace {

struct ScriptedMachine {
  FingerprintSources values;
  std::vector<std::string> reads;
  std::vector<ByteString> hashed;  // every input handed to ComputeSha256, in order
  int failHashCall = -1;           // index of the ComputeSha256 call that fails
};
ScriptedMachine machine;

ByteString Read(const char* name, const ByteString& value) {
  machine.reads.push_back(name);
  return value;
}

Sha256Digest OpenSslSha256(const ByteString& data) {
  Sha256Digest d{};
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d.data(), &n, EVP_sha256(), nullptr);
  return d;
}

std::string Hex(const ByteString& data) { return ToHexLower(OpenSslSha256(data)); }

}  // namespace

ByteString ReadBoardUuid() { return Read("board", machine.values.board); }
ByteString ReadCpuSignature() { return Read("cpu", machine.values.cpu); }
ByteString ReadMachineGuid() { return Read("windows", machine.values.windows); }
ByteString ReadSystemVolumeSerial() { return Read("volume", machine.values.volume); }
ByteString ReadPrimaryMacAddress() { return Read("mac", machine.values.mac); }
ByteString ReadSystemDiskSerial() { return Read("disk", machine.values.disk); }

bool ComputeSha256(const ByteString& data, Sha256Digest& digest) {
  const int call = static_cast<int>(machine.hashed.size());
  machine.hashed.push_back(data);
  if (call == machine.failHashCall) return false;
  digest = OpenSslSha256(data);
  return true;
}

namespace {

const ByteString kCpu = "GenuineIntel\xea\x06\x09\x00"s;
const ByteString kBoard = "\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff"s;
const ByteString kGuid = "a\0001\000b\0002\000"s;
const ByteString kVolume = "\xcd\xab\x34\x12"s;
const ByteString kMac = "\x00\x0a\x2b\x3c\x4d\x5e"s;
const ByteString kDisk = "WD-123"s;

class Fingerprint : public ::testing::Test {
 protected:
  void SetUp() override { machine = ScriptedMachine{}; }
  static void Machine(FingerprintSources s) { machine.values = std::move(s); }
  static std::string Components(const std::string& line) {
    std::smatch m;
    std::regex format(R"re(\{"hardwareId":"([0-9a-f]{64})","components":"([^"]*)"\}\n)re");
    if (!std::regex_match(line, m, format)) return "malformed: " + line;
    return m[2];
  }
  static std::string HardwareId(const std::string& line) { return line.substr(15, 64); }
};

TEST_F(Fingerprint, ToHexLowerWritesHighNibbleFirstInLowerCase) {
  Sha256Digest zeros{}, ones, mixed{};
  ones.fill(0xFF);
  mixed[0] = 0x0F;
  mixed[1] = 0xA0;
  mixed[31] = 0x5c;
  EXPECT_EQ(ToHexLower(zeros), std::string(64, '0'));
  EXPECT_EQ(ToHexLower(ones), std::string(64, 'f'));
  EXPECT_EQ(ToHexLower(mixed), "0fa0" + std::string(58, '0') + "5c");
}

TEST_F(Fingerprint, ComponentHashIsTheFirstHalfOfTheDigestOfPrefixNameAndValue) {
  // Known answer, computed once with a separate tool.
  EXPECT_EQ(ComponentHash("mac", kMac), "4795b691fc52945b51a3d87e96ebc3bd");
  EXPECT_EQ(machine.hashed.back(), "VireloComponent1|mac|\x00\x0a\x2b\x3c\x4d\x5e"s);
  EXPECT_EQ(machine.hashed.back().size(), 27u);

  // A lone NUL byte is a value, and the name is part of what is hashed.
  const std::string nul = ComponentHash("disk", "\0"s);
  EXPECT_EQ(nul, Hex("VireloComponent1|disk|\0"s).substr(0, 32));
  EXPECT_NE(ComponentHash("board", "\0"s), nul);
  EXPECT_EQ(ComponentHash("disk", "\0"s), nul);
}

TEST_F(Fingerprint, ComponentHashIsZeroForNoValueWithoutHashingAndWhenHashingFails) {
  EXPECT_EQ(ComponentHash("disk", ""), "0");
  EXPECT_TRUE(machine.hashed.empty());
  machine.failHashCall = 0;
  EXPECT_EQ(ComponentHash("disk", kDisk), "0");
}

TEST_F(Fingerprint, HardwareIdInputForms) {
  EXPECT_EQ(HardwareIdInput({kBoard, kCpu, kGuid, kVolume, kMac, kDisk}),
            "VireloHwid1|board|"s + kBoard + "|" + kCpu);
  EXPECT_EQ(HardwareIdInput({kBoard, kCpu, kGuid, kVolume, kMac, kDisk}).size(), 51u);
  EXPECT_EQ(HardwareIdInput({"", kCpu, kGuid, kVolume, kMac, kDisk}),
            "VireloHwid1|os|"s + kGuid + "|" + kVolume + "|" + kCpu);
  EXPECT_EQ(HardwareIdInput({"", kCpu, "", kVolume, "", ""}),
            "VireloHwid1|os||"s + kVolume + "|" + kCpu);
  EXPECT_EQ(HardwareIdInput({"", kCpu, kGuid, "", "", ""}),
            "VireloHwid1|os|"s + kGuid + "||" + kCpu);
}

TEST_F(Fingerprint, LineWithEverySource) {
  Machine({kBoard, kCpu, kGuid, kVolume, kMac, kDisk});
  auto line = FingerprintLine();
  ASSERT_TRUE(line);
  const auto part = [](const char* name, const ByteString& v) {
    return Hex("VireloComponent1|"s + name + "|" + v).substr(0, 32);
  };
  // Known answer for the board form, computed once with a separate tool.
  EXPECT_EQ(*line,
            "{\"hardwareId\":\"6c271a18458d79b2fb40183d9c9a1242e55b2655156d76a53f20ee794631a41d\","
            "\"components\":\"" +
                part("board", kBoard) + "." + part("disk", kDisk) + "." + part("mac", kMac) + "." +
                part("windows", kGuid) + "." + part("volume", kVolume) + "\"}\n");
  // The identifier is hashed from the first four sources before the last two are read.
  EXPECT_EQ(machine.reads,
            (std::vector<std::string>{"board", "cpu", "windows", "volume", "mac", "disk"}));
  ASSERT_EQ(machine.hashed.size(), 6u);
  EXPECT_EQ(machine.hashed[0], "VireloHwid1|board|"s + kBoard + "|" + kCpu);
}

TEST_F(Fingerprint, WithAFirmwareUuidOnlyTheComponentsFollowTheOtherSources) {
  Machine({kBoard, kCpu, kGuid, kVolume, kMac, kDisk});
  const std::string base = *FingerprintLine();
  struct Change {
    const char* name;
    ByteString FingerprintSources::*field;
    int component;  // 0-based position in the components text
  } changes[] = {{"disk", &FingerprintSources::disk, 1},
                 {"mac", &FingerprintSources::mac, 2},
                 {"windows", &FingerprintSources::windows, 3},
                 {"volume", &FingerprintSources::volume, 4}};
  const auto split = [](const std::string& components) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : components + ".") {
      if (c == '.') parts.push_back(std::exchange(part, {}));
      else part += c;
    }
    return parts;
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    FingerprintSources s{kBoard, kCpu, kGuid, kVolume, kMac, kDisk};
    s.*c.field = "\x01\x02\x03\x04"s;
    Machine(s);
    const std::string changed = *FingerprintLine();
    EXPECT_EQ(HardwareId(changed), HardwareId(base));
    auto before = split(Components(base)), after = split(Components(changed));
    ASSERT_EQ(before.size(), 5u);
    ASSERT_EQ(after.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      if (i == c.component) EXPECT_NE(after[i], before[i]) << i;
      else EXPECT_EQ(after[i], before[i]) << i;
    }
  }
  FingerprintSources otherCpu{kBoard, "AuthenticAMD\x10\x0f\xa2\x00"s, kGuid, kVolume, kMac, kDisk};
  Machine(otherCpu);
  EXPECT_NE(HardwareId(*FingerprintLine()), HardwareId(base));
}

TEST_F(Fingerprint, WithoutAFirmwareUuidTheIdentifierFollowsTheWindowsInstallation) {
  Machine({"", kCpu, kGuid, kVolume, kMac, kDisk});
  auto line = FingerprintLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(HardwareId(*line), Hex("VireloHwid1|os|"s + kGuid + "|" + kVolume + "|" + kCpu));
  EXPECT_EQ(Components(*line).substr(0, 2), "0.");
}

TEST_F(Fingerprint, NothingButTheProcessor) {
  Machine({"", kCpu, "", "", "", ""});
  auto line = FingerprintLine();
  ASSERT_TRUE(line);
  // Known answer for "VireloHwid1|os|||" and the processor: 33 bytes.
  EXPECT_EQ(*line,
            "{\"hardwareId\":\"0aee94e02cb619ec93168d27e039d9b22de7466dac4263c2b12af8de1b345d9f\","
            "\"components\":\"0.0.0.0.0\"}\n");
  EXPECT_EQ(machine.hashed, std::vector<ByteString>{"VireloHwid1|os|||"s + kCpu});
}

TEST_F(Fingerprint, AComponentThatCannotBeHashedIsZero) {
  Machine({kBoard, kCpu, kGuid, kVolume, kMac, kDisk});
  machine.failHashCall = 3;  // identifier, volume, windows, then mac
  auto line = FingerprintLine();
  ASSERT_TRUE(line);
  const std::string components = Components(*line);
  EXPECT_EQ(components.substr(65, 3), ".0.") << components;
  EXPECT_EQ(std::count(components.begin(), components.end(), '.'), 4);
}

TEST_F(Fingerprint, NoIdentifierMeansNoOutputAndExitCodeOne) {
  Machine({kBoard, kCpu, kGuid, kVolume, kMac, kDisk});
  machine.failHashCall = 0;
  ::testing::internal::CaptureStdout();
  const int code = RunFingerprintMode();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(machine.reads, (std::vector<std::string>{"board", "cpu", "windows", "volume"}));
}

TEST_F(Fingerprint, ModePrintsTheLineAndSucceeds) {
  Machine({"", kCpu, kGuid, "", kMac, ""});
  const std::string expected = *FingerprintLine();
  ::testing::internal::CaptureStdout();
  const int code = RunFingerprintMode();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
  EXPECT_EQ(code, 0);
}

}  // namespace

}  // namespace virelo::bridge
