// The handshake's pure half: what goes on the wire and how a reply is judged.
#include <gtest/gtest.h>

#include <string>

#include "handshake.h"

namespace virelo::bridge {

namespace {

struct Judged {
  ReplyLineReader::Step step;
  std::size_t consumed;  // bytes the reader took before it decided
};

// Feeds bytes as a socket would deliver them, stopping at the reader's decision.
Judged Judge(const std::string& reply) {
  ReplyLineReader reader;
  for (std::size_t i = 0; i < reply.size(); ++i) {
    auto step = reader.Feed(reply[i]);
    if (step != ReplyLineReader::Step::NeedMore) return {step, i + 1};
  }
  return {ReplyLineReader::Step::NeedMore, reply.size()};
}

using Step = ReplyLineReader::Step;

TEST(ReplyLineReader, JudgesEachReplyAndStopsAtItsEnd) {
  const std::string a63(63, 'A');
  const struct {
    const char* name;
    std::string reply;
    Step step;
    std::size_t consumed;
  } cases[] = {
      {"OK LF", "OK\n", Step::Accepted, 3},
      {"OK CR LF", "OK\r\n", Step::Accepted, 4},
      {"payload after the line is left alone", std::string("OK\n{\"id\":1}\n\0x", 15),
       Step::Accepted, 3},
      {"lower case", "ok\n", Step::Refused, 3},
      {"trailing space", "OK \n", Step::Refused, 4},
      {"longer word", "OKAY\n", Step::Refused, 5},
      {"carriage return alone", "\r\n", Step::Refused, 2},
      {"two carriage returns", "OK\r\r\n", Step::Refused, 5},
      {"leading line feed refuses at once", "\nOK\n", Step::Refused, 1},
      {"leading carriage return", "\rOK\n", Step::Refused, 4},
      {"63 bytes then LF is read to its end", a63 + "\n", Step::Refused, 64},
      {"62 bytes, CR, LF counts the CR", std::string(62, ' ') + "\r\n", Step::Refused, 64},
      {"64th byte without LF ends it", a63 + "A\nOK\n", Step::Refused, 64},
      {"64 bytes of a line that would say OK", std::string(62, ' ') + "OK\n", Step::Refused, 64},
      {"unfinished", "OK", Step::NeedMore, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto judged = Judge(c.reply);
    EXPECT_EQ(judged.step, c.step);
    EXPECT_EQ(judged.consumed, c.consumed);
  }
}

TEST(RequestLine, IsRoleSpaceTokenLineFeedWithTokenBytesUntouched) {
  EXPECT_EQ(BuildRequestLine("CONTROL", "secret"), "CONTROL secret\n");
  // Token bytes are neither escaped nor checked: NUL, space, CR, LF and non-ASCII pass as is.
  const ByteString token("a b\0c\r\n\xc3\xa9", 9);
  EXPECT_EQ(BuildRequestLine("PROXY", token), ByteString("PROXY a b\0c\r\n\xc3\xa9\n", 16));
}

}  // namespace

}  // namespace virelo::bridge
