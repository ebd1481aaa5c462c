// The reply reader against a plain statement of the rule: the line is the bytes before
// the first line feed, at most 63 of them; it accepts only "OK" with one optional CR.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "handshake.h"

using virelo::bridge::ReplyLineReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  using Step = ReplyLineReader::Step;
  Step expected = Step::NeedMore;
  std::size_t expectedConsumed = size;
  auto lf = input.find('\n');
  if (lf != std::string_view::npos && lf <= ReplyLineReader::kMaxLine) {
    auto line = input.substr(0, lf);
    expected = (line == "OK" || line == "OK\r") ? Step::Accepted : Step::Refused;
    expectedConsumed = lf + 1;
  } else if (size > ReplyLineReader::kMaxLine) {
    expected = Step::Refused;
    expectedConsumed = ReplyLineReader::kMaxLine + 1;
  }

  ReplyLineReader reader;
  Step step = Step::NeedMore;
  std::size_t consumed = 0;
  while (consumed < size && step == Step::NeedMore) step = reader.Feed(input[consumed++]);

  if (step != expected || consumed != expectedConsumed) std::abort();
  return 0;
}
