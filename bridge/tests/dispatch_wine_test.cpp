// The switch decides the mode; anything it does not know exactly is refused.
#include <gtest/gtest.h>

#include "wine.h"

using namespace std::chrono_literals;
namespace vt = virelo::test_support;

TEST(Dispatch, UnknownSwitchesAreRefusedWithCodeOne) {
  for (std::string arg : {"--Serve-pipe", "-serve-pipe", "--launchx", "--fingerprint=1", "", "x"}) {
    SCOPED_TRACE("argument '" + arg + "'");
    auto r = vt::run(vt::wineCommand(vt::bridgeExe(), {arg}), 60s);
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.status->code, 1);
    EXPECT_EQ(r.err, "Unknown argument.\r\n");
    EXPECT_EQ(r.out, "");
  }
}
