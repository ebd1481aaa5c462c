// Untrusted-looking bytes from firmware and drivers: the SMBIOS walk and the descriptor
// serial must stay inside their buffers and keep their output shapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fingerprint_parse.h"

using virelo::bridge::BoardUuidFromSmbios;
using virelo::bridge::ByteString;
using virelo::bridge::DiskSerialFromDescriptor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  ++data, --size;

  // Exact-size copies, so reading one byte past the input is caught.
  std::vector<unsigned char> bytes(data, data + size);
  if (selector & 1) {
    ByteString board = BoardUuidFromSmbios(bytes.data(), bytes.size());
    if (!board.empty() && board.size() != 16) std::abort();
    // The same table with a header claiming more than was fetched.
    if (bytes.size() >= 8) {
      bytes[4] = bytes[5] = bytes[6] = bytes[7] = 0xFF;
      board = BoardUuidFromSmbios(bytes.data(), bytes.size());
      if (!board.empty() && board.size() != 16) std::abort();
    }
  } else {
    const size_t returned = size == 0 ? 0 : (size_t{selector} << 4 | data[size - 1]) % (size + 32);
    ByteString serial = DiskSerialFromDescriptor(bytes.data(), bytes.size(), returned);
    if (serial.size() >= bytes.size() && !serial.empty()) std::abort();
    if (serial.find('\0') != ByteString::npos) std::abort();
    if (!serial.empty() && (serial.front() == ' ' || serial.front() == '\t' ||
                            serial.back() == ' ' || serial.back() == '\t'))
      std::abort();
  }
  return 0;
}
