/*
 * Pins down the small text helpers around accounts: base64url and PKCE texts, claims read from a
 * JWT, checks of identifiers and addresses, device names, versions and release verdicts. Tables
 * pair an input with its expected result, often one step either side of a limit, and the rows do
 * not depend on one another. Where a helper can find nothing, std::nullopt is kept apart from an
 * empty string.
 */
#include "vq/core/account/account_util.h"

#include <gtest/gtest.h>

#include <vector>

#include "vq/core/encoding.h"

namespace vq::account {
namespace {

// The first and last segments are fillers, not encoded JSON, so the claim reader must take the
// payload without decoding them.
std::string jwt_with_payload(std::string_view payload) { return "h." + base64url_encode(payload) + ".s"; }

TEST(AccountUtilTest, PkceAndTokenTexts) {
  std::array<uint8_t, 32> zeros{};
  std::array<uint8_t, 32> ones;
  ones.fill(0xFF);
  // 32 bytes are 256 bits: 42 full groups of six and 4 bits left, so 43 characters without
  // padding. With all bits set, the last group is 1111 plus two zero bits, 60, which is "8" in the
  // base64url alphabet.
  EXPECT_EQ(base64url_encode(zeros), std::string(43, 'A'));
  EXPECT_EQ(base64url_encode(ones), std::string(42, '_') + "8");
  // RFC 7636 appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(callback_url("x-app", "abc"), "x-app://auth/callback?state=abc");
}

TEST(AccountUtilTest, JwtClaims) {
  struct Row {
    std::string token;
    std::string claim;
    std::optional<std::string> expected;
  };
  const std::string uuid = "123e4567-e89b-12d3-a456-426614174000";
  // A claim counts only when the payload is an object and the value is a string; a number, null or
  // nested object gives nothing, but an empty string is returned as it is. The third segment may
  // be absent, the payload may not.
  std::vector<Row> rows = {
      {jwt_with_payload(R"({"sub":"abc"})"), "sub", "abc"},
      {"a." + base64url_encode(std::string_view(R"({"sub":"x"})")), "sub", "x"},  // no third segment
      {"a", "sub", std::nullopt},
      {"h.eyJzdWIiOiJ4In0=.s", "sub", std::nullopt},  // "=" padding
      {"h.eyJzdWIiOiJ4In1.s", "sub", std::nullopt},   // non-zero unused bits
      {"h.e.s", "sub", std::nullopt},                 // a lone final character
      {"h.ey+J.s", "sub", std::nullopt},              // outside the alphabet
      {jwt_with_payload(R"({"sub":5})"), "sub", std::nullopt},
      {jwt_with_payload(R"({"sub":null})"), "sub", std::nullopt},
      {jwt_with_payload(R"({"sub":{"a":"b"}})"), "sub", std::nullopt},
      {jwt_with_payload(R"(["sub"])"), "sub", std::nullopt},
      {jwt_with_payload(R"({"sub":""})"), "sub", ""},
      {jwt_with_payload("not json"), "sub", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.token);
    EXPECT_EQ(jwt_claim(row.token, row.claim), row.expected);
  }
  EXPECT_EQ(session_id_claim(jwt_with_payload(R"({"session_id":")" + uuid + R"("})")), uuid);
  // "short" is a readable string claim but not a UUID, and the session id must be one.
  EXPECT_EQ(session_id_claim(jwt_with_payload(R"({"session_id":"short"})")), std::nullopt);
}

TEST(AccountUtilTest, IdentifierAndAddressChecks) {
  struct Row {
    std::string text;
    bool uuid;
    bool token43;
    bool email;
  };
  // Each text goes through all three checks, so a form that passes for another shows up. The token
  // has exactly 43 characters of the base64url alphabet, hence "-" but not "+" or "/". The longest
  // accepted address is 248 letters plus the 6 characters of "@b.cde", 254 in all.
  std::vector<Row> rows = {
      {"123e4567-e89b-12d3-a456-426614174000", true, false, false},
      {"123E4567-E89B-12D3-A456-426614174ABC", true, false, false},
      {"{123e4567-e89b-12d3-a456-42661417400}", false, false, false},
      {"123e4567e-89b-12d3-a456-426614174000", false, false, false},
      {"123e4567-e89b-12d3-a456-42661417400g", false, false, false},
      {std::string(43, 'a'), false, true, false},
      {std::string(42, 'a') + "-", false, true, false},
      {std::string(42, 'a') + "+", false, false, false},
      {std::string(42, 'a') + "/", false, false, false},
      {std::string(42, 'a'), false, false, false},
      {std::string(44, 'a'), false, false, false},
      {"a@b.c", false, false, true},
      {"@b.c", false, false, false},
      {"a@bc", false, false, false},
      {"a@.bc", false, false, false},
      {"a@b.c.", false, false, false},
      {"a@b@c.d", false, false, false},
      {"a b@c.d", false, false, false},
      {"ñ@c.d", false, false, false},
      {std::string(248, 'a') + "@b.cde", false, false, true},   // 254 bytes
      {std::string(249, 'a') + "@b.cde", false, false, false},  // 255 bytes
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(is_uuid_text(row.text), row.uuid);
    EXPECT_EQ(is_token43(row.text), row.token43);
    EXPECT_EQ(is_valid_email(row.text), row.email);
  }
}

TEST(AccountUtilTest, DeviceNames) {
  std::string two_byte_letters;
  for (int i = 0; i < 60; ++i) two_byte_letters += "é";
  struct Row {
    std::string raw;
    std::string expected;
  };
  // 60 two-byte letters are 120 bytes, and the cut at 100 leaves 50 whole letters. Control
  // characters vanish even inside a name, outer white space is trimmed while inner space stays,
  // and a name with nothing left becomes "Linux PC".
  std::vector<Row> rows = {
      {"  \t", "Linux PC"},
      {"", "Linux PC"},
      {std::string(120, 'x'), std::string(100, 'x')},
      {two_byte_letters, two_byte_letters.substr(0, 100)},
      {"DESK\aTOP", "DESKTOP"},
      {"\xC2\x85 studio \xE3\x80\x80", "studio"},  // C1 control, ideographic space
      {"my pc", "my pc"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(clean_device_name(row.raw), row.expected);
  }
}

TEST(AccountUtilTest, VersionsAndReleaseVerdicts) {
  struct VersionRow {
    std::string text;
    std::optional<Version> expected;
  };
  // Three numbers must stand before an optional "-" or "+" suffix, which is ignored; "1.2-3.4" has
  // only two before its dash. A part can be at most 2^64 - 1, and one more is refused instead of
  // wrapping.
  std::vector<VersionRow> versions = {
      {"0.1.19", Version{0, 1, 19}},
      {"0.1", std::nullopt},
      {"0.1.19.2", std::nullopt},
      {"0.1.", std::nullopt},
      {"0.1.19.", std::nullopt},
      {"v0.1.19", std::nullopt},
      {" 0.1.19", std::nullopt},
      {"0.1.19-rc.2", Version{0, 1, 19}},
      {"1.4.2+build7", Version{1, 4, 2}},
      {"1.2-3.4", std::nullopt},
      {"01.2.3", Version{1, 2, 3}},
      {"18446744073709551615.0.0", Version{UINT64_MAX, 0, 0}},
      {"18446744073709551616.0.0", std::nullopt},
  };
  for (const auto& row : versions) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_version(row.text), row.expected);
  }

  using K = ReleaseStatus::Kind;
  using Blocked = std::vector<std::pair<std::string, std::string>>;
  struct ReleaseRow {
    std::string running;
    std::string minimum;
    Blocked blocked;
    ReleaseStatus expected;
  };
  // A matching block wins over the minimum: 0.1.19 is below 0.2.0 yet reports the block's reason.
  // Entries match by their numbers, so "0.1.19-hotfix" blocks 0.1.19; unreadable ones are passed
  // over, and the first match supplies the reason, even an empty one. An unreadable running
  // version gives kOk, as does an unreadable minimum with no block.
  std::vector<ReleaseRow> releases = {
      {"0.1.19", "0.1.20", {}, {K::kBelowMinimum, "0.1.20"}},
      {"0.1.19", "0.1.20-beta", {}, {K::kBelowMinimum, "0.1.20-beta"}},
      {"0.1.19", "0.1.19", {}, {K::kOk, ""}},
      {"0.1.19", "0.2", {}, {K::kOk, ""}},
      {"0.1.19", "0.2.0", {{"0.1.19-hotfix", "broken sync"}}, {K::kBlocked, "broken sync"}},
      {"0.1.19", "0.0.1", {{"junk", "x"}, {"0.1.19", ""}, {"0.1.19", "second"}}, {K::kBlocked, ""}},
      {"dev", "9.9.9", {{"dev", "x"}}, {K::kOk, ""}},
  };
  for (const auto& row : releases) {
    SCOPED_TRACE(row.running + " / " + row.minimum);
    EXPECT_EQ(release_status(row.running, row.minimum, row.blocked), row.expected);
  }
}

}  // namespace
}  // namespace vq::account
