#include "vq/app_shell/follow_wiring.h"

#include <gtest/gtest.h>

namespace vq::app {
namespace {

// The exit path relies on the count: a worker that still runs must keep it above zero, one that
// could not start must not.
TEST(FollowWorkers, CountsWorkersUntilTheirBodyReturns) {
  const FollowWorkers workers;
  std::vector<std::function<void()>> bodies;
  auto start = workers.starter([&](std::function<void()> body) {
    bodies.push_back(std::move(body));
    return true;
  });
  bool ran = false;
  ASSERT_TRUE(start([&] { ran = true; }));
  ASSERT_TRUE(start([] {}));
  EXPECT_EQ(workers.running(), 2u);
  EXPECT_FALSE(workers.wait_idle(std::chrono::milliseconds(0)));
  bodies[0]();
  EXPECT_TRUE(ran);
  EXPECT_EQ(workers.running(), 1u);
  bodies[1]();
  EXPECT_TRUE(workers.wait_idle(std::chrono::milliseconds(0)));

  auto refused = workers.starter([](std::function<void()>) { return false; });
  EXPECT_FALSE(refused([] {}));
  EXPECT_EQ(workers.running(), 0u);
}

}  // namespace
}  // namespace vq::app
