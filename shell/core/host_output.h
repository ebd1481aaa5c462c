#pragma once
// Reading what the host prints on its standard output: line splitting, the port announcement
// and the staged-update line. Pure functions, shared by the port wait and the update check.

#include <cstddef>
#include <cstdint>
#include <deque>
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
// Each byte is decoded once, as it arrives; an incomplete sequence at the end waits. A line that
// grows past kMaxHostOutputLineBytes, or holds a byte that is not UTF-8, is dropped as it comes,
// up to its line break, so a peer that never ends a line costs no memory.
inline constexpr size_t kMaxHostOutputLineBytes = 64 * 1024;

class HostOutputLines {
 public:
  void append(std::string_view bytes);
  // Next complete, valid, non-empty line, in order.
  std::optional<std::string> nextLine();
  // The text after the last line break, when it is non-empty and valid UTF-8 so far (complete
  // sequences only) and not being dropped; used once no more output follows.
  std::optional<std::string> pendingLine() const;
  bool hasPending() const { return !dropping_ && !partial_.empty(); }
  // Bytes held for lines not yet complete or not yet taken (bounded by the line limit).
  size_t bufferedBytes() const;

 private:
  std::deque<std::string> complete_;
  std::string partial_;    // the current line so far, plus an incomplete sequence at its end
  size_t decoded_ = 0;     // bytes of partial_ already decoded
  bool dropping_ = false;  // the current line is dropped up to its break: too long or not UTF-8
};

}  // namespace virelo::shell
