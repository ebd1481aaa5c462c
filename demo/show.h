#pragma once
// How the demo prints: numbered steps, and bytes as they crossed (escaped, quoted).

#include <cstdio>
#include <string>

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
