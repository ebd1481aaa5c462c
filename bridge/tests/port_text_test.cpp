// The port text read the Windows C library's way (wcstoul, base 10, 32-bit unsigned long).
#include <gtest/gtest.h>

#include "port_text.h"

namespace virelo::bridge {

TEST(ParsePortText, FollowsWcstoulThenChecksTheRange) {
  const struct {
    const wchar_t* text;
    std::uint16_t port;
  } cases[] = {
      {L"8080", 8080},
      {L"1", 1},
      {L"65535", 65535},
      {L"8080abc", 8080},  // stops at the first non-digit
      {L" 8080", 8080},    // leading white space
      {L"\t\r\n\v\f 8080", 8080},
      {L"+8080", 8080},
      {L"008080", 8080},
      {L"8080 9090", 8080},
      {L"0", 0},
      {L"65536", 0},
      {L"-1", 0},  // negated modulo 2^32: far above the range
      {L"-8080", 0},
      {L"-0", 0},
      {L"", 0},
      {L"abc", 0},
      {L"+", 0},
      {L"- 5", 0},  // no white space between sign and digits
      {L"+-5", 0},
      {L"0x50", 0},          // base 10: stops at 'x'
      {L"\u00a08080", 0},    // only ASCII white space is skipped
      {L"\uff18\uff10", 0},  // full-width digits are not digits
      {L"4294967297", 0},    // overflow saturates; it does not wrap to 1
      {L"99999999999999999999999", 0},
      {L"-4294967295", 1},  // wcstoul's negation wraps to 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    EXPECT_EQ(ParsePortText(c.text), c.port);
  }
}

}  // namespace virelo::bridge
