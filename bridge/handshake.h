#pragma once
// The bridge handshake without any socket: the request line we send and the reader that
// judges the host's reply one byte at a time. Builds natively for unit tests and fuzzing.

#include <cstddef>
#include <string>
#include <string_view>

#include "text.h"

namespace virelo::bridge {

// role, one space, the token bytes unchanged, one line feed; nothing else on the wire.
ByteString BuildRequestLine(std::string_view role, const ByteString& token);

// Consumes the reply exactly up to its line feed and never a byte further, so payload the
// host sends in the same segment stays in the socket for the relay.
class ReplyLineReader {
 public:
  enum class Step { NeedMore, Accepted, Refused };

  // Longest line (carriage return included) collected before the line feed.
  static constexpr std::size_t kMaxLine = 63;

  // Feed the next received byte. After Accepted or Refused the reader is finished and
  // must not be fed again.
  Step Feed(char byte);

 private:
  std::string line_;
};

}  // namespace virelo::bridge
