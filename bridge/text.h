#pragma once
#include <string>

namespace virelo::bridge {

// Arbitrary bytes, NUL included, never interpreted as text: the token on the wire, relayed
// traffic, fingerprint values.
using ByteString = std::string;

}  // namespace virelo::bridge
