#include "host_output.h"

namespace virelo::shell {
namespace {

enum class Decode { Ok, Invalid, Incomplete };

struct Scalar {
  Decode status;
  char32_t value = 0;
  size_t length = 1;
};

// One UTF-8 sequence at `i`, strict: no overlong forms, surrogates or values past U+10FFFF.
Scalar decodeAt(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {Decode::Ok, b0, 1};
  size_t len;
  char32_t value;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return {Decode::Invalid};
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return {Decode::Incomplete};
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {Decode::Invalid};
    value = (value << 6) | (b & 0x3F);
    // Reject as early as the second byte allows, so an impossible prefix never waits for more.
    if (k == 1) {
      if (len == 3 && b0 == 0xE0 && (b & 0x3F) < 0x20) return {Decode::Invalid};
      if (len == 3 && b0 == 0xED && (b & 0x3F) >= 0x20) return {Decode::Invalid};
      if (len == 4 && b0 == 0xF0 && (b & 0x3F) < 0x10) return {Decode::Invalid};
      if (len == 4 && b0 == 0xF4 && (b & 0x3F) >= 0x10) return {Decode::Invalid};
    }
  }
  if (value < min) return {Decode::Invalid};
  return {Decode::Ok, value, len};
}

bool isLineBreak(char32_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

bool isWhitespaceOrNewline(char32_t c) {
  return c == 0x20 || c == 0x09 || isLineBreak(c) || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    Scalar s = decodeAt(bytes, i);
    if (s.status != Decode::Ok) return false;
    i += s.length;
  }
  return true;
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
  // Positions of the first and past the last scalar that is not white space.
  size_t begin = text.size(), end = 0;
  for (size_t i = 0; i < text.size();) {
    Scalar s = decodeAt(text, i);
    size_t len = s.status == Decode::Ok ? s.length : 1;
    if (s.status != Decode::Ok || !isWhitespaceOrNewline(s.value)) {
      if (begin == text.size()) begin = i;
      end = i + len;
    }
    i += len;
  }
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

std::optional<int64_t> parsePortAnnouncement(std::string_view line) {
  if (line.substr(0, kHostPortPrefix.size()) != kHostPortPrefix) return std::nullopt;
  const std::string value = trimWhitespaceAndNewlines(line.substr(kHostPortPrefix.size()));
  std::string_view digits = value;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  int64_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Anything past the port range is rejected below; stop growing so nothing can overflow.
    if (port <= 65535) port = port * 10 + (c - '0');
  }
  if (negative || port < 1 || port > 65535) return std::nullopt;
  return port;
}

std::optional<std::string> parseStagedUpdate(std::string_view line) {
  if (line.substr(0, kUpdateStagedPrefix.size()) != kUpdateStagedPrefix) return std::nullopt;
  std::string_view value = line.substr(kUpdateStagedPrefix.size());
  const size_t start = value.find_first_not_of('|');
  if (start == std::string_view::npos) return std::nullopt;
  value.remove_prefix(start);
  const size_t bar = value.find('|');
  if (bar == std::string_view::npos || bar == 0) return std::nullopt;
  std::string_view staged = value.substr(bar + 1);
  if (staged.empty()) return std::nullopt;
  return std::string(staged);
}

std::vector<std::string> splitLines(std::string_view text) {
  HostOutputLines reader;
  reader.append(text);
  std::vector<std::string> lines;
  while (auto line = reader.nextLine()) lines.push_back(std::move(*line));
  if (auto last = reader.pendingLine()) lines.push_back(std::move(*last));
  return lines;
}

void HostOutputLines::append(std::string_view bytes) {
  partial_.append(bytes);
  size_t lineStart = 0;
  size_t i = decoded_;
  while (i < partial_.size()) {
    const Scalar s = decodeAt(partial_, i);
    if (s.status == Decode::Incomplete) break;  // wait for the rest of the sequence
    if (s.status == Decode::Invalid) {
      // A line that is not UTF-8 can never be returned: drop it now, not once it ends.
      dropping_ = true;
      lineStart = ++i;
      continue;
    }
    if (isLineBreak(s.value)) {
      if (!dropping_ && i > lineStart)
        complete_.push_back(partial_.substr(lineStart, i - lineStart));
      i += s.length;
      lineStart = i;
      dropping_ = false;
      continue;
    }
    i += s.length;
    if (dropping_) {
      lineStart = i;  // an overlong line is never kept, only scanned for its end
    } else if (i - lineStart > kMaxHostOutputLineBytes) {
      dropping_ = true;
      lineStart = i;
    }
  }
  // What is left is at most one line's limit plus an incomplete sequence, and the bytes before
  // lineStart all came with this call: erasing them costs no more than reading them did.
  partial_.erase(0, lineStart);
  decoded_ = i - lineStart;
}

std::optional<std::string> HostOutputLines::nextLine() {
  if (complete_.empty()) return std::nullopt;
  std::string line = std::move(complete_.front());
  complete_.pop_front();
  return line;
}

std::optional<std::string> HostOutputLines::pendingLine() const {
  if (dropping_ || partial_.empty() || decoded_ != partial_.size()) return std::nullopt;
  return partial_;
}

size_t HostOutputLines::bufferedBytes() const {
  size_t total = partial_.size();
  for (const auto& line : complete_) total += line.size();
  return total;
}

}  // namespace virelo::shell
