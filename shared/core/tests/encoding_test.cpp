/*
 * Checks the encoding, random and clock helpers against known answers and shapes. Encoders and
 * decoders are run in both directions over the same rows, and the decoders must also refuse text
 * that no encoder would produce. Random output can be tested only for its form, and the clock is
 * driven by hand.
 */
#include "vq/core/encoding.h"

#include <gtest/gtest.h>

#include "vq/base/clock.h"
#include "vq/base/random.h"

namespace vq {
namespace {

// Turns a failed decode into visible text, so a row fails with a readable difference instead of
// dereferencing an empty optional.
std::string text_of(const std::optional<std::vector<uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

TEST(EncodingTest, Sha256KnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(EncodingTest, Base64RoundTripsAndRefusesNonCanonicalText) {
  struct Row {
    const char* plain;
    const char* standard;
    const char* url;
  };
  // The last row's bits split into 62, 63, 62, 63, the two values on which the alphabets differ.
  const Row rows[] = {{"", "", ""},
                      {"f", "Zg==", "Zg"},
                      {"fo", "Zm8=", "Zm8"},
                      {"foo", "Zm9v", "Zm9v"},
                      {"\xfb\xff\xbf", "+/+/", "-_-_"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.standard);
    EXPECT_EQ(base64_encode(std::string_view(row.plain)), row.standard);
    EXPECT_EQ(base64url_encode(std::string_view(row.plain)), row.url);
    EXPECT_EQ(text_of(base64_decode(row.standard)), row.plain);
    EXPECT_EQ(text_of(base64url_decode(row.url)), row.plain);
  }
  // "Zh==" has the right length, but h is 33, binary 100001, and its low four bits belong to no
  // byte; "Zg==" leaves them zero.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9v!", "-_-_"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64_decode(bad));
  }
  for (const char* bad : {"Z", "Zh", "+/+/", "Zm9v="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64url_decode(bad));
  }
  // Padding is taken unless the caller refuses it (a JWT segment); unpadded text reads either way.
  EXPECT_EQ(text_of(base64url_decode("eyJhIjoxfQ==")), R"({"a":1})");
  EXPECT_FALSE(base64url_decode("eyJhIjoxfQ==", false));
  EXPECT_EQ(text_of(base64url_decode("eyJhIjoxfQ", false)), R"({"a":1})");
}

TEST(EncodingTest, UuidAndRandomHexShapes) {
  auto id = uuid_v4();
  ASSERT_TRUE(id);
  ASSERT_EQ(id->size(), 36u);
  EXPECT_EQ((*id)[14], '4');
  // This digit holds the UUID variant: its top two bits are 10, hence 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos);
  EXPECT_NE(*uuid_v4(), *id);
  auto hex = random_hex(6);
  ASSERT_TRUE(hex);
  // Six is a byte count, and each byte gives two digits.
  EXPECT_EQ(hex->size(), 12u);
  EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ClockTest, WholeSecondsAreZeroBeforeNineteenSeventy) {
  ManualClock clock(-5'000);
  EXPECT_EQ(clock.unix_seconds(), 0);
  // The 999 milliseconds are dropped, not rounded up.
  clock.set_wall_ms(1'700'000'000'999);
  EXPECT_EQ(clock.unix_seconds(), 1'700'000'000);
  auto boot = clock.boottime();
  clock.suspend_for(std::chrono::seconds(60));
  EXPECT_EQ(clock.boottime() - boot, std::chrono::seconds(60));
  EXPECT_GT(unix_now(), 1'700'000'000);
}

}  // namespace
}  // namespace vq
