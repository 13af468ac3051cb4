/*
 * Checks that damaged UTF-8 is handled alike when a whole string is converted and when it is
 * stepped through one scalar at a time, and that encoding leaves out values that are not scalars.
 */
#include "vq/core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq {
namespace {

constexpr std::string_view kBad = "\xEF\xBF\xBD";

std::string bad(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += kBad;
  return out;
}

TEST(Utf8, LossyReplacesEachMaximalIllFormedSubpart) {
  struct Row {
    std::string in;
    std::string out;
  };
  // The number of replacements depends on how far the bytes form a valid start: E2 82 does, so it
  // yields one, while A0 may not follow ED, so ED A0 80 yields three.
  const Row rows[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // a real U+FFFD stays
      {"a\xFF"
       "b",
       "a" + bad(1) + "b"},
      {"a\xE2\x82"
       "b",
       "a" + bad(1) + "b"},  // a cut three-byte form is one subpart
      {"\xE2\x82", bad(1)},
      {"\xED\xA0\x80", bad(3)},      // a surrogate
      {"\xC0\x80", bad(2)},          // an overlong form
      {"\xF4\x90\x80\x80", bad(4)},  // over U+10FFFF
      {"\xF0\x9F\x98", bad(1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(utf8_lossy(row.in), row.out);
    // A string is valid exactly when the lossy conversion leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(row.in), row.in == row.out);
  }
}

TEST(Utf8, SteppingAndEncoding) {
  const std::string text = "a\xC3\xA9\xED\xA0\x80\xF0\x9F\x98\x80";
  std::vector<char32_t> checked;
  std::vector<uint32_t> replaced;
  // Each call has to move i forward even on a bad byte, or the loop would not end; these ten bytes
  // give six values.
  for (size_t i = 0; i < text.size();) checked.push_back(next_scalar_checked(text, i));
  for (size_t i = 0; i < text.size();) replaced.push_back(next_scalar(text, i));
  EXPECT_EQ(checked,
            (std::vector<char32_t>{'a', 0xE9, kIllFormedUtf8, kIllFormedUtf8, kIllFormedUtf8, 0x1F600}));
  EXPECT_EQ(replaced, (std::vector<uint32_t>{'a', 0xE9, 0xFFFD, 0xFFFD, 0xFFFD, 0x1F600}));

  std::string out;
  // The surrogate and the value above U+10FFFF append nothing, not even U+FFFD.
  for (char32_t c : {char32_t{'a'}, char32_t{0xE9}, char32_t{0xD800}, char32_t{0x110000}, char32_t{0x1F600}})
    append_utf8(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace vq
