// What counts as a port announcement or a staged update in the host's output.
#include <gtest/gtest.h>

#include "host_output.h"

namespace virelo::shell {
namespace {

TEST(PortAnnouncement, AcceptsAndRejects) {
  struct Case {
    std::string line;
    std::optional<int64_t> port;
  } cases[] = {
      {"VIRELO_HOST_PORT=8080", 8080},
      {"VIRELO_HOST_PORT= 443 \r", 443},
      {"VIRELO_HOST_PORT=\t\u00a0\u3000443\u2029", 443},  // Unicode white space is trimmed
      {"VIRELO_HOST_PORT=+80", 80},
      {"VIRELO_HOST_PORT=0080", 80},
      {"VIRELO_HOST_PORT=1", 1},
      {"VIRELO_HOST_PORT=65535", 65535},
      {"  VIRELO_HOST_PORT=8080", std::nullopt},  // prefix must start the line
      {"virelo_host_port=8080", std::nullopt},
      {"VIRELO_HOST_PORT=0", std::nullopt},
      {"VIRELO_HOST_PORT=-1", std::nullopt},
      {"VIRELO_HOST_PORT=-0", std::nullopt},
      {"VIRELO_HOST_PORT=80a", std::nullopt},
      {"VIRELO_HOST_PORT=8 0", std::nullopt},
      {"VIRELO_HOST_PORT=", std::nullopt},
      {"VIRELO_HOST_PORT=+", std::nullopt},
      {"VIRELO_HOST_PORT=0x50", std::nullopt},
      {"VIRELO_HOST_PORT=65536", std::nullopt},  // beyond a TCP port: never loads, so no port
      {"VIRELO_HOST_PORT=9223372036854775808", std::nullopt},
      {"VIRELO_HOST_PORT=99999999999999999999999999", std::nullopt},
      {"VIRELO_HOST_PORT=\u0668\u0660", std::nullopt},  // other digits are not decimal digits
  };
  for (const auto& c : cases) EXPECT_EQ(parsePortAnnouncement(c.line), c.port) << c.line;
}

TEST(StagedUpdate, FirstPieceAndStagedValue) {
  struct Case {
    std::string value;
    std::optional<std::string> staged;
  } cases[] = {
      {"1.2.3|/tmp/Virelo.app", "/tmp/Virelo.app"},
      {"a|b|c", "b|c"},
      {"a||b", "|b"},
      {"||a|b", "b"},
      {"a|b ", "b "},  // not trimmed
      {"|a", std::nullopt},
      {"a|", std::nullopt},
      {"a", std::nullopt},
      {"", std::nullopt},
      {"|||", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseStagedUpdate("VIRELO_UPDATE_STAGED=" + c.value), c.staged) << c.value;
  EXPECT_EQ(parseStagedUpdate(" VIRELO_UPDATE_STAGED=a|b"), std::nullopt);
}

TEST(HostOutputLines, EveryLineBreakKindAndEmptyLinesDropped) {
  const std::string text =
      "a\nb\rc\r\nd\ve\ff\u0085g\u2028h\u2029i\n\n\r\r\nj";
  EXPECT_EQ(splitLines(text),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));
}

TEST(HostOutputLines, InvalidLinesSkippedAndSplitSequencesWait) {
  HostOutputLines lines;
  lines.append("\xff\xfe junk\nVIRELO_HOST_PORT=1\xE2\x80");  // U+2028 split after two bytes
  EXPECT_EQ(lines.nextLine(), std::nullopt);
  EXPECT_EQ(lines.pendingLine(), std::nullopt);  // incomplete sequence: not a line yet
  lines.append("\xA8rest");
  EXPECT_EQ(lines.nextLine(), "VIRELO_HOST_PORT=1");
  EXPECT_EQ(lines.nextLine(), std::nullopt);
  EXPECT_EQ(lines.pendingLine(), "rest");

  // Overlong forms and surrogates are not UTF-8, and a lone C2 before a line feed is no NEL.
  HostOutputLines strict;
  strict.append("\xC0\xAF\n\xED\xA0\x80\nok\xC2\nfine\n");
  EXPECT_EQ(strict.nextLine(), "fine");
}

}  // namespace
}  // namespace virelo::shell
