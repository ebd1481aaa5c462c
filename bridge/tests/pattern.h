#pragma once
// Reproducible test payloads and a digest of what arrived, shared by the native tests and
// the Windows programs so either side can check the other's bytes.

#include <cstdint>
#include <cstdio>
#include <string>

namespace pattern {

// n bytes of a xorshift stream: every byte value occurs, NUL and line ends included.
inline std::string Bytes(std::uint64_t seed, std::size_t n) {
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 8 == 0) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
    }
    out[i] = static_cast<char>(x >> (8 * (i % 8)));
  }
  return out;
}

// FNV-1a, 64 bit.
struct Digest {
  std::uint64_t h = 1469598103934665603ull;
  std::uint64_t count = 0;
  void Add(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      h ^= static_cast<unsigned char>(data[i]);
      h *= 1099511628211ull;
    }
    count += n;
  }
  // "<count> <hash in hex>"
  std::string Text() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%llu %016llx", static_cast<unsigned long long>(count),
                  static_cast<unsigned long long>(h));
    return buf;
  }
};

inline std::string DigestOf(const std::string& bytes) {
  Digest d;
  d.Add(bytes.data(), bytes.size());
  return d.Text();
}

}  // namespace pattern
