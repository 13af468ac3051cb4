/*
 * Resolves request paths against a small table of compressed assets and checks the body, or the
 * error code when nothing may be served.
 */
#include "vq/platform/assets.h"

#include <gtest/gtest.h>

namespace vq::platform {
namespace {

const uint8_t kHello[] = {0x0f, 0x02, 0x80, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x03};
const uint8_t kPage[] = {0x0f, 0x04, 0x80, 0x3c, 0x70, 0x3e, 0x68, 0x69, 0x3c, 0x2f, 0x70, 0x3e, 0x03};

// The last number is the recorded size after decompression: 9 for "<p>hi</p>" and 5 for "hello".
// The third entry reuses the bytes of the second, so only its size of 6 can make it fail.
const EmbeddedAsset kTable[] = {
    {"/index.html", "text/html", kPage, sizeof(kPage), 9},
    {"/assets/hello.txt", "text/plain", kHello, sizeof(kHello), 5},
    {"/assets/broken.txt", "text/plain", kHello, sizeof(kHello), 6},  // recorded size is wrong
};

TEST(ResolveAsset, ServesTableEntriesAndNothingElse) {
  struct Row {
    std::string_view path;
    std::optional<std::string> body;  // none: not served
    ErrorCode failure = ErrorCode::kNotFound;
  };
  // The empty path and "/" both stand for the index page. Other paths must match exactly: a
  // trailing slash, a ".." step or different case is not found.
  const Row rows[] = {
      {"/index.html", "<p>hi</p>"},
      {"/", "<p>hi</p>"},
      {"", "<p>hi</p>"},
      {"/assets/hello.txt", "hello"},
      {"/assets/hello.txt/", std::nullopt},
      {"/assets/../index.html", std::nullopt},
      {"/ASSETS/hello.txt", std::nullopt},
      {"/missing.js", std::nullopt},
      {"/assets/broken.txt", std::nullopt, ErrorCode::kInvalidInput},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path));
    auto served = resolve_asset(kTable, row.path);
    if (row.body) {
      ASSERT_TRUE(served) << served.error().message;
      EXPECT_EQ(std::string(served->bytes.begin(), served->bytes.end()), *row.body);
    } else {
      ASSERT_FALSE(served);
      EXPECT_EQ(served.error().code, row.failure);
    }
  }
  EXPECT_EQ(resolve_asset(kTable, "/assets/hello.txt")->media_type, "text/plain");
}

}  // namespace
}  // namespace vq::platform
