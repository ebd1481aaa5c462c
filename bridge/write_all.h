#pragma once
// The one loop that hands a buffer to a writer until every byte is taken. No Windows
// headers: it builds natively for its unit test.

#include <optional>

namespace virelo::bridge {

// `write(rest, left)` writes a part of what is left and returns how many bytes it took, or
// nothing on failure. True once every byte is taken; false on a failure or on a write that
// takes nothing, which would otherwise repeat for ever.
template <typename Size, typename Write>
bool WriteAll(const char* data, Size size, Write&& write) {
  Size offset = 0;
  while (offset < size) {
    std::optional<Size> taken = write(data + offset, static_cast<Size>(size - offset));
    if (!taken || *taken == 0) return false;
    offset += *taken;
  }
  return true;
}

}  // namespace virelo::bridge
