// Host control on its own (its requests are tested through the delegate, host_client_test).
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "host_control.h"

namespace virelo::shell {
namespace {

using test_support::FakePlatform;

TEST(HostControl, WithoutAHostNothingIsAsked) {
  FakePlatform platform;
  auto control = std::make_shared<HostControl>(platform);
  bool completed = false;
  control->fetchHostStatus([&](std::optional<HostStatusResponse> s) { completed = !s; });
  EXPECT_FALSE(completed);  // never before the call returned
  platform.drainMain();
  EXPECT_TRUE(completed);
  EXPECT_FALSE(control->killGames([] { ADD_FAILURE() << "nothing was asked"; }));
  platform.drainMain();
}

}  // namespace
}  // namespace virelo::shell
