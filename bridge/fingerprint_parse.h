#pragma once
// What each fingerprint source's platform query returned, turned into the exact bytes that
// get hashed. No Windows headers here: these build and run natively for tests and fuzzers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text.h"

namespace virelo::bridge {

// The system UUID from a raw firmware SMBIOS dump (8-byte header, then the structure
// table), bytes as stored; empty when the table is malformed or the UUID is unset.
ByteString BoardUuidFromSmbios(const unsigned char* data, size_t size);

// Vendor text (leaf 0: EBX, EDX, ECX) and signature (leaf 1: EAX), each little-endian.
ByteString CpuSignatureBytes(uint32_t ebx0, uint32_t edx0, uint32_t ecx0, uint32_t eax1);

// The UTF-16LE bytes of a wide text buffer up to its first NUL code unit.
ByteString MachineGuidBytes(const unsigned char* buffer, size_t size);

// The serial number little-endian; 0 means the volume has none.
ByteString VolumeSerialBytes(uint32_t serial);

// The parts of one adapter record that decide the primary address.
struct AdapterInfo {
  uint32_t ifType = 0;
  uint32_t physicalAddressLength = 0;
  std::array<unsigned char, 8> physicalAddress{};
  std::optional<std::u16string> description;  // absent when the record has none
};

// The smallest physical address among wired and wireless adapters that are not virtual,
// tunnels, Bluetooth or loopback; empty when none qualifies.
ByteString PrimaryMacAddress(const std::vector<AdapterInfo>& adapters);

// The serial number text of a storage device descriptor: `returned` bytes were reported
// into a buffer of `size` bytes (the rest zeroed). Blanks around it are removed.
ByteString DiskSerialFromDescriptor(const unsigned char* buffer, size_t size, size_t returned);

// Removes leading and trailing spaces and tabs only.
ByteString TrimBlanks(const ByteString& text);

}  // namespace virelo::bridge
