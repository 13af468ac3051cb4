/*
 * Runs real programs from PATH to check that an exit status arrives once, and that a program that
 * cannot be started is reported by the spawn call itself.
 */
#include "vq/base/child_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace vq {
namespace {

TEST(ChildProcess, AStartedProgramsExitStatusIsCollected) {
  // The standard `true` and `false` commands exit with 0 and 1, which covers both a success and a
  // failure status.
  for (const auto& [program, code] : {std::pair{"true", 0}, std::pair{"false", 1}}) {
    SCOPED_TRACE(program);
    Result<pid_t> pid = spawn_program({program});
    ASSERT_TRUE(pid);
    const std::optional<int> status = wait_for_child(*pid);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), code);
    // Collected once: nothing is left to wait for.
    EXPECT_FALSE(wait_for_child(*pid));
  }
}

TEST(ChildProcess, AMissingProgramIsUnavailable) {
  Result<pid_t> pid = spawn_program({"vq-no-such-program"});
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error().code, ErrorCode::kUnavailable);
  EXPECT_EQ(pid.error().message, "vq-no-such-program could not be started");
  // An empty list is refused before any process is started.
  EXPECT_EQ(spawn_program({}).error().code, ErrorCode::kInvalidInput);
}

}  // namespace
}  // namespace vq
