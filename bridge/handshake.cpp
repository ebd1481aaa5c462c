/*
 * Writes the request line and judges the reply, whose bytes collect in the reader between calls.
 */
#include "handshake.h"

namespace virelo::bridge {

ByteString BuildRequestLine(std::string_view role, const ByteString& token) {
  ByteString line;
  line.reserve(role.size() + token.size() + 2);
  line.append(role);
  line.push_back(' ');
  line.append(token);
  line.push_back('\n');
  return line;
}

ReplyLineReader::Step ReplyLineReader::Feed(char byte) {
  if (byte != '\n') {
    line_.push_back(byte);
    // The 64th byte before a line feed refuses, which bounds the memory used.
    return line_.size() > kMaxLine ? Step::Refused : Step::NeedMore;
  }
  // An empty line is a refusal, not something to skip.
  if (line_.empty()) return Step::Refused;
  // Drops one only: "OK\r" passes, "OK\r\r" does not.
  if (line_.back() == '\r') line_.pop_back();
  return line_ == "OK" ? Step::Accepted : Step::Refused;
}

}  // namespace virelo::bridge
