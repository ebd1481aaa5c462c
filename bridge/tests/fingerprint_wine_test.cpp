// The real --fingerprint mode under Wine: the line's exact shape, its stability, and
// agreement with the raw sources hashed here by OpenSSL.
#include <gtest/gtest.h>

#include <cpuid.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "wine.h"

using namespace std::chrono_literals;
namespace vt = virelo::test_support;

namespace {

const std::regex kLine(
    R"(\{"hardwareId":"[0-9a-f]{64}","components":"(0|[0-9a-f]{32})(\.(0|[0-9a-f]{32})){4}"\}\r\n)");

std::string Fingerprint() {
  auto r = vt::run(vt::wineCommand(vt::bridgeExe(), {"--fingerprint"}), 120s);
  EXPECT_TRUE(r.status && r.status->exited());
  if (r.status) {
    EXPECT_EQ(r.status->code, 0);
  }
  EXPECT_EQ(r.err, "");
  return r.out;
}

std::string Bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Sha256Hex(const std::string& data) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

std::string Component(const char* name, const std::string& value) {
  if (value.empty()) return "0";
  return Sha256Hex(std::string("VireloComponent1|") + name + "|" + value).substr(0, 32);
}

// The six sources as the test helper read them inside the same prefix.
std::map<std::string, std::string> DumpedSources() {
  auto r = vt::run(vt::wineCommand(vt::windowsProgram("fingerprint_dump.exe")), 120s);
  EXPECT_TRUE(r.status && r.status->code == 0) << r.err;
  std::map<std::string, std::string> sources;
  std::istringstream in(r.out);
  std::string name, hex;
  while (in >> name) {
    std::getline(in, hex);
    std::string digits;
    for (char c : hex)
      if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    sources[name] = Bytes(digits);
  }
  return sources;
}

// MachineGuid as Wine's own reg.exe reports it from the 64-bit view, as UTF-16LE (the
// text is ASCII).
std::string MachineGuidFromRegTool() {
  auto r = vt::run(vt::wineCommand("reg", {"query", "HKLM\\Software\\Microsoft\\Cryptography", "/v",
                                           "MachineGuid", "/reg:64"}),
                   120s);
  std::istringstream in(r.out);
  std::string word, last;
  while (in >> word) {
    if (word == "REG_SZ") in >> last;
  }
  std::string out;
  for (char c : last) out += {c, '\0'};
  return out;
}

// The system UUID as Wine's WMI reports it (wmic prints the firmware's bytes in their stored
// order, as hex in the GUID's groups); empty when the firmware has none (all 0 or all F).
std::string BoardUuidFromWmi() {
  auto r = vt::run(
      vt::wineCommand("wmic", {"path", "Win32_ComputerSystemProduct", "get", "UUID"}), 120s);
  std::string text;  // wmic writes UTF-16: its ASCII is every other byte
  for (char c : r.out)
    if (c != '\0') text += c;
  std::smatch m;
  const std::regex guid("([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-"
                        "([0-9A-Fa-f]{12})");
  if (!std::regex_search(text, m, guid)) return "unreadable: " + text;
  std::string hex;
  for (int i = 1; i <= 5; ++i) hex += m[i].str();
  if (hex.find_first_not_of("0") == std::string::npos ||
      hex.find_first_not_of("Ff") == std::string::npos)
    return "";
  return Bytes(hex);
}

// The serial of drive C: as Wine's cmd.exe reports it ("XXXX-XXXX"), little-endian; empty
// for a serial of 0.
std::string VolumeSerialFromVolCommand() {
  auto r = vt::run(vt::wineCommand("cmd", {"/c", "vol", "c:"}), 120s);
  std::smatch m;
  if (!std::regex_search(r.out, m, std::regex("([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})")))
    return "unreadable: " + r.out;
  const unsigned long serial = std::stoul(m[1].str() + m[2].str(), nullptr, 16);
  if (serial == 0) return "";
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(serial >> (8 * i)));
  return out;
}

// The addresses of the host's network interfaces, which Wine presents as adapters.
std::vector<std::string> HostInterfaceAddresses() {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    std::ifstream in(entry.path() / "address");
    std::string text, digits;
    std::getline(in, text);
    for (char c : text)
      if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    out.push_back(Bytes(digits));
  }
  return out;
}

std::string NativeCpuSignature() {
  unsigned int eax, ebx, ecx, edx;
  __cpuid(0, eax, ebx, ecx, edx);
  std::string out;
  for (unsigned int r : {ebx, edx, ecx})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(r >> (8 * i)));
  __cpuid(1, eax, ebx, ecx, edx);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(eax >> (8 * i)));
  return out;
}

TEST(FingerprintMode, PrintsOneStableLine) {
  const std::string first = Fingerprint();
  EXPECT_TRUE(std::regex_match(first, kLine)) << first;
  EXPECT_EQ(std::count(first.begin(), first.end(), '.'), 4);
  EXPECT_EQ(Fingerprint(), first);
  std::cout << "fingerprint line: " << first.substr(0, first.size() - 2) << "\n";
}

TEST(FingerprintMode, AgreesWithTheRawSourcesHashedIndependently) {
  auto s = DumpedSources();
  ASSERT_EQ(s.size(), 6u);
  // Sources with a route that bypasses the bridge's readers.
  EXPECT_EQ(s["cpu"], NativeCpuSignature());
  EXPECT_EQ(s["windows"], MachineGuidFromRegTool());
  EXPECT_EQ(s["volume"], VolumeSerialFromVolCommand());
  EXPECT_EQ(s["board"], BoardUuidFromWmi()) << "the board's UUID as read, against Wine's WMI";
  if (!s["mac"].empty()) {
    auto host = HostInterfaceAddresses();
    EXPECT_NE(std::find(host.begin(), host.end(), s["mac"]), host.end());
  }

  const std::string id =
      !s["board"].empty() ? "VireloHwid1|board|" + s["board"] + "|" + s["cpu"]
                          : "VireloHwid1|os|" + s["windows"] + "|" + s["volume"] + "|" + s["cpu"];
  const std::string expected = "{\"hardwareId\":\"" + Sha256Hex(id) + "\",\"components\":\"" +
                               Component("board", s["board"]) + "." + Component("disk", s["disk"]) +
                               "." + Component("mac", s["mac"]) + "." +
                               Component("windows", s["windows"]) + "." +
                               Component("volume", s["volume"]) + "\"}\r\n";
  EXPECT_EQ(Fingerprint(), expected);

  std::cout << "sources provided:";
  for (const char* name : {"board", "cpu", "windows", "volume", "mac", "disk"})
    std::cout << " " << name << "="
              << (s[name].empty() ? "empty" : std::to_string(s[name].size()) + " bytes");
  std::cout << "\n";
}

}  // namespace
