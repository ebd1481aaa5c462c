// The write-all loop under the relay's writes and the handshake's send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "write_all.h"

namespace virelo::bridge {

namespace {

TEST(WriteAll, GoesOnWhereEachShortWriteStopped) {
  const std::string data = "0123456789abcdefghijklmnopq";
  for (std::size_t most : {1, 2, 5, 26, 27, 100}) {
    std::string out;
    bool written = WriteAll(data.data(), data.size(), [&](const char* rest, std::size_t left) {
      std::size_t taken = std::min(left, most);
      out.append(rest, taken);
      return std::optional<std::size_t>(taken);
    });
    EXPECT_TRUE(written) << most;
    EXPECT_EQ(out, data) << most;
  }
}

TEST(WriteAll, EndsAtAFailedOrEmptyWrite) {
  const struct {
    const char* name;
    std::optional<std::size_t> third;
  } cases[] = {{"failed", std::nullopt}, {"took nothing", 0}};
  for (const auto& c : cases) {
    int calls = 0;
    bool written = WriteAll("0123456789", std::size_t{10}, [&](const char*, std::size_t) {
      return ++calls == 3 ? c.third : std::optional<std::size_t>(2);
    });
    EXPECT_FALSE(written) << c.name;
    EXPECT_EQ(calls, 3) << c.name;  // and no write after it
  }
}

}  // namespace

}  // namespace virelo::bridge
