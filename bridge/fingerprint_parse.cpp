/*
 * Extracts identity values from buffers and numbers the caller has already obtained; nothing here
 * queries the system. The results are raw byte strings, not printable text, and a value that is
 * absent or malformed comes back empty. ReadLe32 and AppendLe32 fix the byte order, so the bytes
 * do not depend on the processor's own order or on alignment.
 */
#include "fingerprint_parse.h"

#include <algorithm>

namespace virelo::bridge {

namespace {

uint32_t ReadLe32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void AppendLe32(ByteString& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Firmware that never set the UUID reports one of these.
bool IsUnsetUuid(const unsigned char* uuid) {
  static constexpr unsigned char kPlaceholder[16] = {0x03, 0x00, 0x02, 0x00, 0x04, 0x00,
                                                     0x05, 0x00, 0x00, 0x06, 0x00, 0x07,
                                                     0x00, 0x08, 0x00, 0x09};
  const unsigned char* end = uuid + 16;
  return std::all_of(uuid, end, [](unsigned char b) { return b == 0x00; }) ||
         std::all_of(uuid, end, [](unsigned char b) { return b == 0xFF; }) ||
         std::equal(uuid, end, kPlaceholder);
}

constexpr size_t kSmbiosHeader = 8;
constexpr size_t kMinStructure = 4;
constexpr unsigned char kSystemInformation = 1;
constexpr size_t kUuidOffset = 8;
constexpr size_t kUuidEnd = 24;

}  // namespace

// Walks the structures one by one, each a formatted part of the stated length followed by its
// string-set, until a system structure long enough to hold the UUID turns up. The first such
// structure decides: an unset UUID ends the search with an empty result.
ByteString BoardUuidFromSmbios(const unsigned char* data, size_t size) {
  if (size <= kSmbiosHeader - 1) return {};
  // The length field may claim more than the firmware actually handed over.
  const size_t end = kSmbiosHeader + std::min<size_t>(ReadLe32(data + 4), size - kSmbiosHeader);
  size_t pos = kSmbiosHeader;
  if (end - pos < kMinStructure) return {};
  for (;;) {
    const unsigned char type = data[pos];
    const size_t length = data[pos + 1];
    // The length counts the four header bytes too; with a smaller one the string scan below would
    // start inside the header.
    if (length < kMinStructure) return {};
    if (length > end - pos) return {};
    if (type == kSystemInformation && length >= kUuidEnd) {
      const unsigned char* uuid = data + pos + kUuidOffset;
      if (IsUnsetUuid(uuid)) return {};
      return ByteString(reinterpret_cast<const char*>(uuid), 16);
    }
    // The string-set ends with a double zero whose second byte is still inside the table.
    size_t i = pos + length;
    while (i + 1 < end && !(data[i] == 0 && data[i + 1] == 0)) ++i;
    // The scan ran out without finding the double zero, so there is no next structure to go to.
    if (i + 1 >= end) return {};
    // A structure without strings has the double zero right after its formatted part, so the next
    // one starts at pos + length + 2. Since i + 1 < end here, pos cannot pass end and the
    // subtraction below cannot wrap.
    pos = i + 2;
    if (end - pos < kMinStructure) return {};
  }
}

// The result has 16 bytes whatever the values; the register order is part of it, so swapping two
// lines would change the hash of the same processor.
ByteString CpuSignatureBytes(uint32_t ebx0, uint32_t edx0, uint32_t ecx0, uint32_t eax1) {
  ByteString out;
  AppendLe32(out, ebx0);
  AppendLe32(out, edx0);
  AppendLe32(out, ecx0);
  AppendLe32(out, eax1);
  return out;
}

// Steps by whole UTF-16 units, so a zero high byte next to a zero low byte of the following unit
// is not taken for the end. The terminator is left out; without one, an odd last byte is dropped,
// so size 5 gives 4 bytes.
ByteString MachineGuidBytes(const unsigned char* buffer, size_t size) {
  size_t n = 0;
  while (n + 1 < size && !(buffer[n] == 0 && buffer[n + 1] == 0)) n += 2;
  return ByteString(reinterpret_cast<const char*>(buffer), n);
}

ByteString VolumeSerialBytes(uint32_t serial) {
  if (serial == 0) return {};
  ByteString out;
  AppendLe32(out, serial);
  return out;
}

// Picks the numerically lowest address among the adapters left after filtering, so the result does
// not depend on the order they are listed in.
ByteString PrimaryMacAddress(const std::vector<AdapterInfo>& adapters) {
  static const std::u16string kExcluded[] = {u"Virtual",  u"VMware",      u"VirtualBox",
                                             u"Hyper-V",  u"TAP-",        u"Bluetooth",
                                             u"Loopback", u"WAN Miniport"};
  constexpr uint32_t kEthernet = 6, kWireless = 71;
  constexpr size_t kMacLength = 6;

  const AdapterInfo* best = nullptr;
  for (const AdapterInfo& a : adapters) {
    if (a.ifType != kEthernet && a.ifType != kWireless) continue;
    if (a.physicalAddressLength != kMacLength) continue;
    // The match is case-sensitive and finds the word anywhere in the description; an adapter
    // without a description is kept.
    if (a.description &&
        std::any_of(std::begin(kExcluded), std::end(kExcluded),
                    [&](const auto& m) { return a.description->find(m) != std::u16string::npos; }))
      continue;
    // Strictly smaller only: an equal address keeps the adapter found first.
    if (!best || std::lexicographical_compare(
                     a.physicalAddress.begin(), a.physicalAddress.begin() + kMacLength,
                     best->physicalAddress.begin(), best->physicalAddress.begin() + kMacLength))
      best = &a;
  }
  if (!best) return {};
  return ByteString(reinterpret_cast<const char*>(best->physicalAddress.data()), kMacLength);
}

ByteString DiskSerialFromDescriptor(const unsigned char* buffer, size_t size, size_t returned) {
  constexpr size_t kSerialOffsetField = 24;
  if (size < kSerialOffsetField + 4) return {};
  const size_t offset = ReadLe32(buffer + kSerialOffsetField);
  // Zero means the device reported no serial. If 60 bytes were returned into a larger buffer,
  // offset 59 is accepted and 60 is not.
  if (offset == 0 || offset >= std::min(returned, size)) return {};
  const unsigned char* start = buffer + offset;
  const unsigned char* stop = std::find(start, buffer + size, 0);
  return TrimBlanks(
      ByteString(reinterpret_cast<const char*>(start), static_cast<size_t>(stop - start)));
}

ByteString TrimBlanks(const ByteString& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t first = 0, last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  // For all-blank text both indexes meet at the end, which gives an empty string; blanks between
  // other characters stay.
  return text.substr(first, last - first);
}

}  // namespace virelo::bridge
