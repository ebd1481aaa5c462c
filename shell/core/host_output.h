#pragma once
// Reading what the host prints on its standard output: line splitting, the port announcement
// and the staged-update line. Pure functions, shared by the port wait and the update check.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace virelo::shell {

inline constexpr std::string_view kHostPortPrefix = "VIRELO_HOST_PORT=";
inline constexpr std::string_view kUpdateStagedPrefix = "VIRELO_UPDATE_STAGED=";

// The port of a "VIRELO_HOST_PORT=" line: the rest trimmed of white space and line breaks must be
// an optionally signed decimal integer in 1..65535 (anything else is not an announcement).
std::optional<int64_t> parsePortAnnouncement(std::string_view line);

// The staged value of a "VIRELO_UPDATE_STAGED=" line: leading "|" skipped, the rest cut at its
// next "|" into a first piece and the staged value; both must be non-empty.
std::optional<std::string> parseStagedUpdate(std::string_view line);

// Splits UTF-8 text at every line break (LF, CR, CRLF, VT, FF, U+0085, U+2028, U+2029) and drops
// empty lines.
std::vector<std::string> splitLines(std::string_view text);

bool isValidUtf8(std::string_view bytes);

// Trims Unicode white space and line breaks at both ends of UTF-8 text.
std::string trimWhitespaceAndNewlines(std::string_view text);

// Incremental line reader for a byte stream that may split lines and UTF-8 sequences anywhere.
// Complete lines that are not valid UTF-8 are dropped; an incomplete sequence at the end waits.
class HostOutputLines {
 public:
  void append(std::string_view bytes);
  // Next complete, valid, non-empty line, in order.
  std::optional<std::string> nextLine();
  // The text after the last line break, when it is non-empty and valid UTF-8 so far (complete
  // sequences only); used once no more output follows.
  std::optional<std::string> pendingLine() const;
  bool hasPending() const { return !buffer_.empty(); }

 private:
  std::string buffer_;
};

}  // namespace virelo::shell
