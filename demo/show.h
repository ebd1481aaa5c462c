#pragma once
// How the demo prints: numbered steps, and bytes as they crossed (escaped, quoted).

#include <cstdio>
#include <string>
#include <vector>

namespace demo {

inline std::string Visible(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '"' || c == '\\') out += std::string("\\") + static_cast<char>(c);
    else if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
    else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// The last `count` lines of a child's output, one indented line each, for a failure to show why.
inline std::string LastLines(const std::string& text, std::size_t count = 15) {
  std::vector<std::string> lines;
  for (std::string::size_type i = 0; i < text.size();) {
    auto end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(i, end - i);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    i = end + 1;
  }
  std::string out;
  for (std::size_t k = lines.size() > count ? lines.size() - count : 0; k < lines.size(); ++k)
    out += "\n    " + lines[k];
  return out;
}

inline void Step(const std::string& title) {
  static int n = 0;
  std::printf("\n[%d] %s\n", ++n, title.c_str());
  std::fflush(stdout);
}

inline void Note(const std::string& who, const std::string& what) {
  std::printf("    %-7s %s\n", (who + ":").c_str(), what.c_str());
  std::fflush(stdout);
}

inline void Bytes(const std::string& who, const std::string& direction, const std::string& bytes) {
  Note(who, direction + " " + std::to_string(bytes.size()) + " bytes \"" + Visible(bytes) + "\"");
}

}  // namespace demo
