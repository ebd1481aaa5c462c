// The system hash provider and the real readers, run under Wine.
#include <gtest/gtest.h>

#include <string>

#include "fingerprint_hash.h"
#include "fingerprint_sources.h"

namespace virelo::bridge {

using namespace std::string_literals;

namespace {

// A failed hash comes back as "failed", which can't equal a 64-digit digest, so a provider error
// shows up as an ordinary mismatch in the caller's comparison.
std::string Sha256Hex(const ByteString& data) {
  Sha256Digest digest;
  if (!ComputeSha256(data, digest)) return "failed";
  return ToHexLower(digest);
}

TEST(ComputeSha256, PublishedVectors) {
  struct Case {
    const char* name;
    // Holds raw bytes with their length, so the last case needs the s suffix: a plain literal
    // would end at its first NUL and hash as the empty message.
    ByteString message;
    const char* digest;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"one million a", ByteString(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"NUL bytes are data", "\0\0\0"s,
       "709e80c88487a2411e1ee4dfb9f22a861492d20c4765150c0c794abd70f8147c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sha256Hex(c.message), c.digest);
  }
}

TEST(ComponentHash, ThroughTheSystemProvider) {
  // The s suffix keeps the leading zero byte; without it the value would be empty and give "0".
  EXPECT_EQ(ComponentHash("mac", "\x00\x0a\x2b\x3c\x4d\x5e"s), "4795b691fc52945b51a3d87e96ebc3bd");
  // Rebuilds the hashed text by hand: fixed prefix, component name, bar, raw bytes. The first 32
  // hex digits are 16 of the digest's 32 bytes.
  EXPECT_EQ(ComponentHash("disk", "\0"s), Sha256Hex("VireloComponent1|disk|\0"s).substr(0, 32));
  EXPECT_NE(ComponentHash("disk", "\0"s), ComponentHash("mac", "\0"s));
  EXPECT_EQ(ComponentHash("disk", ""), "0");
}

// What this machine provides varies; what each reader returns must keep its shape, and
// reading twice must give the same bytes.
TEST(Readers, ShapesAndStability) {
  // Initialised by position, so the calls must follow the member order of FingerprintSources.
  const FingerprintSources s{ReadBoardUuid(),         ReadCpuSignature(),
                             ReadMachineGuid(),       ReadSystemVolumeSerial(),
                             ReadPrimaryMacAddress(), ReadSystemDiskSerial()};
  EXPECT_TRUE(s.board.empty() || s.board.size() == 16) << s.board.size();
  // Unlike the other sources, this one may not be empty.
  ASSERT_EQ(s.cpu.size(), 16u);
  for (char c : s.cpu.substr(0, 12))
    EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "vendor text " << s.cpu.substr(0, 12);
  // Empty passes too, since 0 is even and below the limit.
  EXPECT_TRUE(s.windows.size() <= 126 && s.windows.size() % 2 == 0) << s.windows.size();
  EXPECT_TRUE(s.volume.empty() || s.volume.size() == 4) << s.volume.size();
  EXPECT_TRUE(s.mac.empty() || s.mac.size() == 6) << s.mac.size();
  EXPECT_LE(s.disk.size(), 4095u);
  EXPECT_EQ(s.disk.find('\0'), ByteString::npos);

  // A source that was empty the first time must be empty again.
  EXPECT_EQ(ReadBoardUuid(), s.board);
  EXPECT_EQ(ReadCpuSignature(), s.cpu);
  EXPECT_EQ(ReadMachineGuid(), s.windows);
  EXPECT_EQ(ReadSystemVolumeSerial(), s.volume);
  EXPECT_EQ(ReadPrimaryMacAddress(), s.mac);
  EXPECT_EQ(ReadSystemDiskSerial(), s.disk);
}

}  // namespace

}  // namespace virelo::bridge
