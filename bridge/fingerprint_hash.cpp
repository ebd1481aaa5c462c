// The provider-independent half; ComputeSha256 lives in fingerprint_hash_bcrypt.cpp.
#include "fingerprint_hash.h"

namespace virelo::bridge {

std::string ToHexLower(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char b : digest) {
    // For example, 0xA7 gives 'a' from the shift, then '7' from the mask.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string ComponentHash(const char* name, const ByteString& value) {
  // A real hash has 32 characters, so "0" cannot be mistaken for one.
  if (value.empty()) return "0";
  ByteString input = "VireloComponent1|";
  input += name;
  input += '|';
  input += value;
  Sha256Digest digest;
  if (!ComputeSha256(input, digest)) return "0";
  // Two characters per byte, so this keeps the first 16 digest bytes.
  return ToHexLower(digest).substr(0, 32);
}

}  // namespace virelo::bridge
