/*
 * Checks that case folding touches ASCII letters only.
 */
#include "vq/base/ascii.h"

#include <gtest/gtest.h>

namespace vq::ascii {
namespace {

TEST(Ascii, CaseRulesIgnoreTheLocaleAndNonAsciiBytes) {
  EXPECT_EQ(lower("Content-TYPE: A-Z \xC3\x89\xC9"), "content-type: a-z \xC3\x89\xC9");
  EXPECT_TRUE(iequals("HTTPS", "https"));
  // These bytes differ by 0x20, just as ASCII upper and lower case do, yet must not match because
  // both lie above 0x7F.
  EXPECT_FALSE(iequals("\xC9", "\xE9"));
  EXPECT_FALSE(iequals("ab", "abc"));
  EXPECT_TRUE(starts_with_ignoring_case("Bytes 0-9/10", "bytes "));
  EXPECT_FALSE(starts_with_ignoring_case("byte", "bytes"));
  EXPECT_TRUE(is_alnum('z') && is_alnum('0') && !is_alnum('-') && !is_alnum('\xE9'));
}

}  // namespace
}  // namespace vq::ascii
