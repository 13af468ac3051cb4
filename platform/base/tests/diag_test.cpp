/*
 * Flips the environment variable between calls to show that verbose() keeps no earlier answer.
 */
#include "vq/base/diag.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vq::diag {
namespace {

TEST(Diag, VerboseFollowsTheSwitchAtEveryCall) {
  struct Row {
    const char* value;  // null: unset
    bool on;
  };
  // Order matters: "1" returns after other values, so switching on again is covered as well as
  // switching off.
  const Row rows[] = {{nullptr, false}, {"1", true}, {"true", false},
                      {"01", false},    {"1", true}, {nullptr, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value ? row.value : "(unset)");
    if (row.value) {
      setenv("VELMORA_QUILEX_DIAG", row.value, 1);
    } else {
      unsetenv("VELMORA_QUILEX_DIAG");
    }
    EXPECT_EQ(verbose(), row.on);
  }
  // Leaves the variable unset for whatever runs next in this process.
  unsetenv("VELMORA_QUILEX_DIAG");
}

}  // namespace
}  // namespace vq::diag
