#pragma once
// The bridge port as the host writes it into the environment.

#include <cstdint>
#include <string_view>

namespace virelo::bridge {

// Reads the text the way the Windows C library's wcstoul does in base 10 (32-bit unsigned
// long): leading white space, an optional sign, then digits up to the first non-digit; no
// digits gives 0, overflow saturates, a minus negates modulo 2^32. The result is the port
// when that value lies in 1..65535, otherwise 0 (not a usable port).
std::uint16_t ParsePortText(std::wstring_view text);

}  // namespace virelo::bridge
