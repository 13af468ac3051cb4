/*
 * Pins down which code points count as white space, and that trimming removes those from one end
 * or both while bytes that are not valid UTF-8 stay in place.
 */
#include "vq/core/text_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::text {
namespace {

TEST(TextRules, WhiteSpaceIsExactlyThe25CodePoints) {
  size_t count = 0;
  // Counting over the whole code space catches an extra code point anywhere, which the samples
  // below could not.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) count += is_white_space(c) ? 1 : 0;
  EXPECT_EQ(count, 25u);
  for (char32_t c : {0x09u, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u, 0x2029u, 0x202Fu,
                     0x205Fu, 0x3000u}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
  // Zero-width space and the byte-order mark are not White_Space.
  EXPECT_FALSE(is_white_space(0x200B));
  EXPECT_FALSE(is_white_space(0xFEFF));
}

TEST(TextRules, Trims) {
  struct Row {
    std::string in, both, start, end;
  };
  // C0 A0 would decode to a space (0x20) if overlong forms were accepted, so it has to survive.
  // Its literal is split because the "a" after it would be read as another digit of the hex
  // escape.
  const Row rows[] = {
      {"", "", "", ""},
      {"  \n", "", "", ""},  // white space only trims to nothing from either end
      {"\u3000 a b\u00a0\n", "a b", "a b\u00a0\n", "\u3000 a b"},
      {" a ", "a", "a ", " a"},
      {"\u0085x\u0085", "x", "x\u0085", "\u0085x"},
      {"\xC0\xA0"
       "a",
       "\xC0\xA0"
       "a",
       "\xC0\xA0"
       "a",
       "\xC0\xA0"
       "a"},  // ill-formed bytes are kept
      {" \xE2\x80", "\xE2\x80", "\xE2\x80", " \xE2\x80"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(trim(row.in), row.both);
    EXPECT_EQ(trim_start(row.in), row.start);
    EXPECT_EQ(trim_end(row.in), row.end);
  }
}

}  // namespace
}  // namespace vq::text
