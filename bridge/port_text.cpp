/*
 * Turns text into a port number, or 0 when the result is outside 1 to 65535. It skips leading
 * blanks, takes one optional sign, then reads digits up to the first other character, so "80abc"
 * gives 80 and "abc" gives 0.
 */
#include "port_text.h"

namespace virelo::bridge {

namespace {

bool IsSpace(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

}  // namespace

std::uint16_t ParsePortText(std::wstring_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';

  constexpr std::uint64_t kMax = 0xFFFFFFFFu;
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - L'0');
    if (value > kMax) {
      overflow = true;
      value = kMax;  // keeps the arithmetic bounded; the digits are still consumed
    }
  }
  // A minus wraps modulo 2^32: "-1" becomes 4294967295 and gives 0, while "-4294967295" becomes 1.
  std::uint32_t result = overflow ? static_cast<std::uint32_t>(kMax)
                         : negative
                             ? static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(value))
                             : static_cast<std::uint32_t>(value);
  return result >= 1 && result <= 65535 ? static_cast<std::uint16_t>(result) : 0;
}

}  // namespace virelo::bridge
