/*
 * Checks that copying a Result keeps its failure or value, and that chained calls yield the final
 * value or the failing step's code and message.
 */
#include "vq/base/result.h"

#include <gtest/gtest.h>

#include <optional>

namespace vq {
namespace {

Result<int> half(int x) {
  if (x % 2 != 0) return unexpected(ErrorCode::kInvalidInput, "odd");
  return x / 2;
}

Result<int> quarter(int x) {
  VQ_TRY(int h, half(x));
  return half(h);
}

TEST(ResultTest, CopiesKeepTheFailureOrTheValue) {
  // A copy of a failed Result<bool> must stay a failure (bool converts from a Result explicitly).
  Result<bool> failed = unexpected("stored preferences are invalid");
  Result<bool> copy = failed;
  EXPECT_FALSE(copy.has_value());
  Result<bool> no = false;
  Result<bool> no_copy = no;
  ASSERT_TRUE(no_copy.has_value());
  EXPECT_FALSE(*no_copy);
  // A success whose value is an empty optional must not collapse into a failure.
  Result<std::optional<bool>> none = std::optional<bool>();
  Result<std::optional<bool>> none_copy = none;
  ASSERT_TRUE(none_copy.has_value());
  EXPECT_FALSE(none_copy->has_value());
}

TEST(ResultTest, TryPropagatesTheFirstFailure) {
  EXPECT_EQ(*quarter(8), 2);
  // half(6) gives 3, so the error comes from the second half, returned directly.
  EXPECT_EQ(quarter(6).error().message, "odd");
  EXPECT_EQ(quarter(6).error().code, ErrorCode::kInvalidInput);
}

}  // namespace
}  // namespace vq
