// Host output in arbitrary chunks: line reading, port announcements and staged updates.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace virelo::shell;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  HostOutputLines lines;
  // The first byte picks a chunk size, so split sequences and split lines are explored too, and
  // with its top three bits set the input is sent again and again until it passes the line
  // limit, as a host that never ends its line would.
  const size_t chunk = size ? (data[0] % 16) + 1 : 1;
  const size_t rounds = size && data[0] >= 0xE0 ? (kMaxHostOutputLineBytes + 16) / size + 1 : 1;
  for (size_t round = 0; round < rounds; ++round) {
    for (size_t at = 0; at < input.size(); at += chunk) {
      lines.append(input.substr(at, chunk));
      while (auto line = lines.nextLine()) {
        if (line->empty() || !isValidUtf8(*line)) __builtin_trap();
        if (auto port = parsePortAnnouncement(*line); port && (*port < 1 || *port > 65535))
          __builtin_trap();
        parseStagedUpdate(*line);
      }
      // One line's limit and the start of a sequence split after it, whatever the bytes were.
      if (lines.bufferedBytes() > kMaxHostOutputLineBytes + 3) __builtin_trap();
    }
  }
  if (auto last = lines.pendingLine()) parsePortAnnouncement(*last);
  for (const auto& line : splitLines(input)) parseStagedUpdate(line);
  trimWhitespaceAndNewlines(input);
  return 0;
}
