// What counts as a port announcement or a staged update in the host's output.
#include <algorithm>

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
      {"VIRELO_HOST_PORT=65536", std::nullopt},   // beyond a TCP port: never loads, so no port
      {"VIRELO_HOST_PORT=655350", std::nullopt},  // 65535 and one digit more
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
  const std::string text = "a\nb\rc\r\nd\ve\ff\u0085g\u2028h\u2029i\n\n\r\r\nj";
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

TEST(HostOutputLines, OverlongLinesDroppedUpToTheirBreak) {
  const std::string limit(kMaxHostOutputLineBytes, 'a');
  const std::string over = limit + "b";
  struct Case {
    std::string output;
    std::vector<std::string> lines;
    std::optional<std::string> pending;
  } cases[] = {
      {limit + "\nnext\n", {limit, "next"}, std::nullopt},
      {over + "\nVIRELO_HOST_PORT=1\n", {"VIRELO_HOST_PORT=1"}, std::nullopt},
      // What follows inside an overlong line is part of it, not a line of its own.
      {over + "VIRELO_HOST_PORT=2\nVIRELO_HOST_PORT=3", {}, "VIRELO_HOST_PORT=3"},
      {over + over + over +
           "\xE2\x80\xA8"
           "after",
       {},
       "after"},
      {"first\n" + over, {"first"}, std::nullopt},  // the dropped tail is no pending line
      {std::string(kMaxHostOutputLineBytes - 1, 'a') + "\xC3\xA9\n", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // In reads of the port wait's size, so the limit is met across appends.
    HostOutputLines reader;
    std::vector<std::string> lines;
    size_t mostBuffered = 0;
    for (size_t at = 0; at < c.output.size(); at += 4096) {
      reader.append(std::string_view(c.output).substr(at, 4096));
      while (auto line = reader.nextLine()) lines.push_back(*line);
      mostBuffered = std::max(mostBuffered, reader.bufferedBytes());
    }
    const std::string head = c.output.substr(c.output.size() - 20);
    EXPECT_EQ(lines, c.lines) << head;
    EXPECT_EQ(reader.pendingLine(), c.pending) << head;
    EXPECT_LE(mostBuffered, kMaxHostOutputLineBytes + 4) << head;
  }

  // A peer that never ends its line costs no more than the limit, however much it sends and
  // whether or not its bytes are UTF-8 (0x94: a continuation byte with no lead).
  for (const char fill : {'x', '\xFF', '\x80', '\xC0', '\x94'}) {
    HostOutputLines endless;
    const std::string chunk(4096, fill);
    for (int i = 0; i < 4096; ++i) endless.append(chunk);
    EXPECT_LE(endless.bufferedBytes(), kMaxHostOutputLineBytes) << int(fill);
    endless.append("\nVIRELO_HOST_PORT=9\n");
    EXPECT_EQ(endless.nextLine(), "VIRELO_HOST_PORT=9") << int(fill);
  }
}

}  // namespace
}  // namespace virelo::shell
