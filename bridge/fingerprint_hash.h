#pragma once
// SHA-256 through the system's hash provider, its hex form, and the short per-source hash.

#include <array>
#include <string>

#include "text.h"

namespace virelo::bridge {

using Sha256Digest = std::array<unsigned char, 32>;

// True when digest holds the SHA-256 of data; each call opens and closes its own provider.
bool ComputeSha256(const ByteString& data, Sha256Digest& digest);

// 64 lowercase hex characters, high half of each byte first.
std::string ToHexLower(const Sha256Digest& digest);

// The first 32 hex characters of SHA-256("VireloComponent1|" name "|" value), or "0" when
// the value is empty or cannot be hashed.
std::string ComponentHash(const char* name, const ByteString& value);

}  // namespace virelo::bridge
