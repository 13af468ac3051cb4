/*
 * Pins parse_decimal to bare ASCII digits with an optional leading plus, where anything else,
 * overflow included, gives nullopt.
 */
#include "vq/core/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vq {
namespace {

TEST(Decimal, DigitsOnlyWithThePlusChosenPerField) {
  struct Row {
    std::string text;
    std::optional<uint64_t> plain, with_plus;
  };
  // The second value is the answer when a plus is allowed: "+5" is 5 there and nullopt otherwise,
  // while "++5" and a lone "+" fail both ways.
  const Row rows[] = {
      {"0", 0, 0},
      {"42", 42, 42},
      {"+5", std::nullopt, 5},
      {"++5", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_decimal<uint64_t>(row.text, false), row.plain);
    EXPECT_EQ(parse_decimal<uint64_t>(row.text, true), row.with_plus);
  }
  // The bound follows the type: 4294967296 would fit 64 bits.
  EXPECT_EQ(parse_decimal<uint32_t>("4294967295", true), UINT32_MAX);
  EXPECT_EQ(parse_decimal<uint32_t>("4294967296", true), std::nullopt);
}

}  // namespace
}  // namespace vq
