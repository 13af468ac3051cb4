/*
 * Changes variables inside an inner block and checks, once the ScopedEnvironment there is gone,
 * that each has its earlier state back, whether it was changed, removed or new.
 */
#include "vq/testing/scoped_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace vq::testing {
namespace {

// Keeps a variable that is not set apart from one that is empty.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScopedEnvironmentTest, PutsBackWhatItFound) {
  ::setenv("VQ_SCOPED_SET", "before", 1);
  ::setenv("VQ_SCOPED_REMOVED", "before", 1);
  ::unsetenv("VQ_SCOPED_NEW");
  {
    // Lives only in this block, so the restoring is done before the checks that follow it.
    ScopedEnvironment environment;
    environment.set("VQ_SCOPED_SET", "first");
    // A second change to the same variable: "before" must come back at the end, not "first".
    environment.set("VQ_SCOPED_SET", "second");
    environment.unset("VQ_SCOPED_REMOVED");
    environment.set("VQ_SCOPED_NEW", "new");
    environment.set_home("/h");
    EXPECT_EQ(variable("VQ_SCOPED_SET"), "second");
    EXPECT_EQ(variable("VQ_SCOPED_REMOVED"), std::nullopt);
    EXPECT_EQ(variable("VQ_SCOPED_NEW"), "new");
    EXPECT_EQ(variable("HOME"), "/h");
    EXPECT_EQ(variable("XDG_DATA_HOME"), "/h/.local/share");
    EXPECT_EQ(variable("XDG_CONFIG_HOME"), "/h/.config");
  }
  EXPECT_EQ(variable("VQ_SCOPED_SET"), "before");
  EXPECT_EQ(variable("VQ_SCOPED_REMOVED"), "before");
  // It did not exist before the block, so it has to be gone rather than left empty.
  EXPECT_EQ(variable("VQ_SCOPED_NEW"), std::nullopt);
  ::unsetenv("VQ_SCOPED_SET");
  ::unsetenv("VQ_SCOPED_REMOVED");
}

}  // namespace
}  // namespace vq::testing
