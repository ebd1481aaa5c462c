// Byte fixtures for the conversions from what Windows returns to the fingerprint bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fingerprint_parse.h"

namespace virelo::bridge {

namespace {

using namespace std::string_literals;

const ByteString kUuid = "\x4c\x4c\x45\x44\x00\x35\x10\x80\x80\x36\xb4\xc0\x4f\x50\x32\x32"s;
const ByteString kOtherUuid = "\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff\x01"s;
const ByteString kPlaceholder = "\x03\x00\x02\x00\x04\x00\x05\x00\x00\x06\x00\x07\x00\x08\x00\x09"s;
const ByteString kNoStrings = "\0\0"s;

// type, formatted length, handle, then `length - 4` bytes of body (padded with zeros), then
// the string-set as given.
ByteString Structure(unsigned char type, unsigned char length, ByteString body = {},
                     ByteString strings = kNoStrings) {
  ByteString s{static_cast<char>(type), static_cast<char>(length), '\x00', '\x10'};
  body.resize(length >= 4 ? length - 4u : 0u, '\0');
  return s + body + strings;
}

// System information with the usual formatted length 27: four string indices, the UUID,
// wake-up type, SKU and family.
ByteString SystemInfo(const ByteString& uuid, unsigned char length = 27) {
  return Structure(1, length, "\x01\x02\x03\x04"s + uuid, "Maker\0Model\0\0"s);
}

ByteString Bios() { return Structure(0, 24, "\x01\x02", "Vendor\0 1.2.3\0\0"s); }

// The raw dump: calling method, versions, DMI revision, little-endian table length, table.
ByteString Dump(const ByteString& table, std::optional<uint32_t> lengthField = std::nullopt) {
  uint32_t n = lengthField.value_or(static_cast<uint32_t>(table.size()));
  ByteString header = "\x00\x03\x04\x00"s;
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>(n >> (8 * i)));
  return header + table;
}

// From a buffer of exactly the dump's size: a std::string's terminating NUL would hide a read
// one byte past the end from AddressSanitizer.
ByteString Board(const ByteString& dump) {
  const std::vector<unsigned char> exact(dump.begin(), dump.end());
  return BoardUuidFromSmbios(exact.data(), exact.size());
}

TEST(BoardUuidFromSmbios, Table) {
  const ByteString good = Bios() + SystemInfo(kUuid) + Structure(127, 4);
  const ByteString cut = Dump(good).substr(0, 8 + Bios().size() + 20);  // ends inside type 1
  struct Case {
    const char* name;
    ByteString dump;
    ByteString board;
  } cases[] = {
      {"UUID bytes as stored after another structure", Dump(good), kUuid},
      {"all zero UUID", Dump(Bios() + SystemInfo(ByteString(16, '\x00'))), ""},
      {"all FF UUID", Dump(Bios() + SystemInfo(ByteString(16, '\xff'))), ""},
      {"placeholder ends the walk before a valid later one",
       Dump(SystemInfo(kPlaceholder) + SystemInfo(kOtherUuid)), ""},
      {"a UUID differing from the placeholder in one byte counts",
       Dump(SystemInfo("\x03\x00\x02\x00\x04\x00\x05\x00\x00\x06\x00\x07\x00\x08\x00\x0a"s)),
       "\x03\x00\x02\x00\x04\x00\x05\x00\x00\x06\x00\x07\x00\x08\x00\x0a"s},
      {"type 1 with formatted length 23 is skipped",
       Dump(SystemInfo(kUuid, 23) + SystemInfo(kOtherUuid)), kOtherUuid},
      {"type 1 with formatted length exactly 24 is read", Dump(SystemInfo(kOtherUuid, 24)),
       kOtherUuid},
      {"end-of-table structure is not special", Dump(Structure(127, 4) + SystemInfo(kUuid)), kUuid},
      {"formatted length 3 ends the walk", Dump(Structure(0, 3, {}, "\0\0\0"s) + SystemInfo(kUuid)),
       ""},
      {"formatted area crossing the table end", Dump(Bios() + SystemInfo(kUuid).substr(0, 20)), ""},
      {"table length field beyond the data is cut to the data", Dump(good, 0xFFFFFF), kUuid},
      {"table length field cut short hides a later structure", Dump(good, Bios().size() + 10), ""},
      {"data cut inside the type 1 structure", cut, ""},
      {"string-set without a double zero", Dump(Structure(0, 24, {}, "Vendor\0"s)), ""},
      // Accepting this pair would start the next structure past the end of the table.
      {"double zero straddling the table end",
       Dump(Structure(0, 4, {}, "x\0"s), 6) + "\0"s + SystemInfo(kUuid), ""},
      {"fewer than 4 bytes after a structure", Dump(Bios() + "\x01\x1b\x00"s), ""},
      {"header only", Dump(""), ""},
      {"shorter than a header", "\x00\x03\x04\x00\x10\x00\x00"s, ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Board(c.dump), c.board);
  }
}

TEST(CpuSignatureBytes, VendorRegistersInEbxEdxEcxOrderThenSignatureLittleEndian) {
  ByteString sig = CpuSignatureBytes(0x756e6547, 0x49656e69, 0x6c65746e, 0x000906EA);
  EXPECT_EQ(sig, "GenuineIntel\xea\x06\x09\x00"s);
}

TEST(MachineGuidBytes, Utf16LeUpToTheFirstNul) {
  struct Case {
    const char* name;
    std::u16string text;
    ByteString bytes;
  } cases[] = {
      {"short text", u"a1b2", "a\0001\000b\0002\000"s},
      {"case and non-ASCII kept", u"Ab\u00e9\u4e2d", "A\0b\0\xe9\0\x2d\x4e"s},
      {"empty", u"", ""},
      {"63 code units fill the buffer but its last unit", std::u16string(63, u'f'),
       [] {
         ByteString s;
         for (int i = 0; i < 63; ++i) s += "f\0"s;
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char buffer[128] = {};
    for (size_t i = 0; i < c.text.size(); ++i) {
      buffer[2 * i] = static_cast<unsigned char>(c.text[i] & 0xFF);
      buffer[2 * i + 1] = static_cast<unsigned char>(c.text[i] >> 8);
    }
    EXPECT_EQ(MachineGuidBytes(buffer, sizeof buffer), c.bytes);
  }
  // A code unit whose low byte is zero is not a terminator (U+0100).
  const unsigned char wide[] = {0x00, 0x01, 'x', 0x00, 0x00, 0x00, 'y', 0x00};
  EXPECT_EQ(MachineGuidBytes(wide, sizeof wide), "\0\1x\0"s);
}

TEST(VolumeSerialBytes, LittleEndianAndZeroIsNone) {
  EXPECT_EQ(VolumeSerialBytes(0x1234ABCD), "\xcd\xab\x34\x12"s);
  EXPECT_EQ(VolumeSerialBytes(0), "");
}

AdapterInfo Adapter(uint32_t type, ByteString mac,
                    std::optional<std::u16string> description = u"Intel(R) Ethernet") {
  AdapterInfo a;
  a.ifType = type;
  a.physicalAddressLength = static_cast<uint32_t>(mac.size());
  std::memcpy(a.physicalAddress.data(), mac.data(), std::min<size_t>(mac.size(), 8));
  a.description = std::move(description);
  return a;
}

TEST(PrimaryMacAddress, Table) {
  const ByteString a = "\x00\x1a\x2b\x3c\x4d\x5e"s, b = "\x00\x0a\x2b\x3c\x4d\x5e"s;
  const ByteString high = "\xf0\x00\x00\x00\x00\x01"s, low = "\x02\x00\x00\x00\x00\x01"s;
  struct Case {
    const char* name;
    std::vector<AdapterInfo> adapters;
    ByteString mac;
  } cases[] = {
      {"two wired: the smaller", {Adapter(6, a), Adapter(6, b)}, b},
      {"bytes compare unsigned", {Adapter(6, high), Adapter(71, low)}, low},
      {"wireless counts", {Adapter(71, a)}, a},
      {"Hyper-V excluded",
       {Adapter(6, b, u"Hyper-V Virtual Ethernet Adapter #2"), Adapter(6, a)},
       a},
      {"Virtual excluded", {Adapter(6, b, u"Microsoft Virtual WiFi"), Adapter(6, a)}, a},
      {"lower-case virtual is not a marker",
       {Adapter(6, b, u"some virtual nic"), Adapter(6, a)},
       b},
      {"every marker excludes",
       {Adapter(6, b, u"VMware Network Adapter VMnet1"), Adapter(6, b, u"VirtualBox Host-Only"),
        Adapter(6, b, u"TAP-Windows Adapter V9"), Adapter(6, b, u"Bluetooth Device (PAN)"),
        Adapter(6, b, u"Npcap Loopback Adapter"), Adapter(6, b, u"WAN Miniport (IP)"),
        Adapter(6, a)},
       a},
      {"absent description is eligible", {Adapter(6, b, std::nullopt)}, b},
      {"type 71 with an 8-byte address excluded", {Adapter(71, b + "\x00\x01"s), Adapter(6, a)}, a},
      {"other types excluded (loopback 24, tunnel 131)",
       {Adapter(24, b), Adapter(131, b), Adapter(6, a)},
       a},
      {"all excluded", {Adapter(24, b), Adapter(6, a, u"Hyper-V")}, ""},
      {"no adapters", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrimaryMacAddress(c.adapters), c.mac);
  }
}

TEST(DiskSerialFromDescriptor, Table) {
  struct Case {
    const char* name;
    ByteString text;
    uint32_t offset;
    size_t returned;
    size_t size;
    ByteString serial;
  } cases[] = {
      {"text up to its NUL", "S4EVNX0N123456", 80, 120, 4096, "S4EVNX0N123456"},
      {"blanks around removed", "  WD-123 \t", 80, 120, 4096, "WD-123"},
      {"blanks only", "    ", 80, 120, 4096, ""},
      {"other control characters are kept", "\r\x0bSN 1\n", 80, 120, 4096, "\r\x0bSN 1\n"},
      {"offset 0", "SN", 0, 120, 4096, ""},
      {"offset equal to the bytes returned", "SN", 120, 120, 4096, ""},
      {"offset beyond the bytes returned", "SN", 200, 120, 4096, ""},
      {"text running to the end of the buffer", "ABCDEF", 4090, 4096, 4096, "ABCDEF"},
      {"a count beyond the buffer is cut to it", "SN", 70, 4096, 64, ""},
      {"buffer too short for the offset field", "", 0, 20, 20, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> buffer(c.size);
    for (size_t i = 0; i < 4 && 24 + i < c.size; ++i)
      buffer[24 + i] = static_cast<unsigned char>(c.offset >> (8 * i));
    for (size_t i = 0; i < c.text.size() && c.offset + i < c.size; ++i)
      buffer[c.offset + i] = static_cast<unsigned char>(c.text[i]);
    EXPECT_EQ(DiskSerialFromDescriptor(buffer.data(), buffer.size(), c.returned), c.serial);
  }
}

}  // namespace

}  // namespace virelo::bridge
