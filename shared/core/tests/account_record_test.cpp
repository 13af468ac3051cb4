/*
 * Checks the account reply from JSON text to record and back: which replies are taken, what is
 * filled in for an absent member, and what text is written. The member rows start from one valid
 * reply and change one member, so a refusal points at that change. Two routes are used: one parses
 * the JSON first and hands over the value, the other gives the text straight to the reader, as the
 * repeated-member cases do.
 */
#include "vq/core/account/account_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace vq::account {
namespace {

using nlohmann::ordered_json;

constexpr const char* kUuid = "123e4567-e89b-12d3-a456-426614174000";

ordered_json legal(std::string kind = "terms") {
  return {{"id", kUuid}, {"kind", kind}, {"version", "1"}, {"language", "es"}, {"title", "Condiciones"}};
}

// The baseline must itself be accepted, as the first table row checks; otherwise the refused rows
// would prove nothing.
ordered_json valid_reply() {
  return {{"language", "es"},
          {"analytics_id", kUuid},
          {"pending_legal", ordered_json::array()},
          {"notice_version", "1"},
          {"age_required", false},
          {"min_version", "0.1.0"},
          {"blocked_versions", ordered_json::array()},
          {"device_revoked", false}};
}

Result<AccountRecord> parse_text(const std::string& text) {
  auto value = json::parse(text);
  if (!value) return value.error();
  return parse_account_record(*value);
}

TEST(AccountRecordTest, ReplyBoundsTypesAndDefaults) {
  struct Row {
    std::string name;
    ordered_json reply;
    bool accepted;
  };
  // Each call builds a fresh reply, so a change cannot leak from one row into the next.
  auto with = [](const char* key, ordered_json v) {
    auto r = valid_reply();
    r[key] = std::move(v);
    return r;
  };
  auto without = [](const char* key) {
    auto r = valid_reply();
    r.erase(key);
    return r;
  };
  auto many = [](ordered_json item, size_t n) {
    ordered_json a = ordered_json::array();
    for (size_t i = 0; i < n; ++i) a.push_back(item);
    return a;
  };
  ordered_json blocked = {{"version", "0.1.0"}, {"reason", ""}};
  ordered_json legal_extra = legal();
  legal_extra["url"] = "https://example.com";
  ordered_json legal_empty_language = legal();
  legal_empty_language["language"] = "";
  ordered_json legal_capital = legal("Terms");
  ordered_json legal_title_200 = legal();
  ordered_json legal_title_202 = legal();
  std::string letters;
  // "é" takes two bytes in UTF-8, so 100 letters make 200 bytes and one more makes 202. The title
  // limit thus counts bytes: 101 letters are already too many.
  for (int i = 0; i < 100; ++i) letters += "é";
  legal_title_200["title"] = letters;
  legal_title_202["title"] = letters + "é";
  // Size limits are tested at the limit and just past it. Absent, null and empty are separate
  // cases: analytics_id may be absent or null but not empty, while age_required may be absent but
  // not null. The last three rows are valid JSON whose top level is not an object.
  std::vector<Row> rows = {
      {"valid", valid_reply(), true},
      {"language en", with("language", "en"), true},
      {"language EN", with("language", "EN"), false},
      {"language es-ES", with("language", "es-ES"), false},
      {"analytics id null", with("analytics_id", nullptr), true},
      {"analytics id missing", without("analytics_id"), true},
      {"analytics id empty", with("analytics_id", ""), false},
      {"analytics id upper case", with("analytics_id", "123E4567-E89B-12D3-A456-426614174000"), true},
      {"analytics id braces", with("analytics_id", "{123e4567-e89b-12d3-a456-42661417400}"), false},
      {"notice version 200 bytes", with("notice_version", std::string(200, 'v')), true},
      {"notice version 201 bytes", with("notice_version", std::string(201, 'v')), false},
      {"notice version empty", with("notice_version", ""), false},
      {"title 200 bytes", with("pending_legal", ordered_json::array({legal_title_200})), true},
      {"title 202 bytes", with("pending_legal", ordered_json::array({legal_title_202})), false},
      {"10 documents", with("pending_legal", many(legal(), 10)), true},
      {"11 documents", with("pending_legal", many(legal(), 11)), false},
      {"100 blocked", with("blocked_versions", many(blocked, 100)), true},
      {"101 blocked", with("blocked_versions", many(blocked, 101)), false},
      {"reason 400 bytes",
       with("blocked_versions",
            ordered_json::array({{{"version", "1.0.0"}, {"reason", std::string(400, 'r')}}})),
       true},
      {"reason 401 bytes",
       with("blocked_versions",
            ordered_json::array({{{"version", "1.0.0"}, {"reason", std::string(401, 'r')}}})),
       false},
      {"empty legal language", with("pending_legal", ordered_json::array({legal_empty_language})), true},
      {"kind Terms", with("pending_legal", ordered_json::array({legal_capital})), false},
      {"extra member in a document", with("pending_legal", ordered_json::array({legal_extra})), true},
      {"extra member at the top", with("unknown", ordered_json::object()), true},
      {"age required null", with("age_required", nullptr), false},
      {"age required text", with("age_required", "false"), false},
      {"device revoked 0", with("device_revoked", 0), false},
      {"device revoked text", with("device_revoked", "true"), false},
      {"device revoked missing", without("device_revoked"), false},
      {"min version empty", with("min_version", ""), false},
      {"pending legal object", with("pending_legal", ordered_json::object()), false},
      {"array reply", ordered_json::array({valid_reply()}), false},
      {"string reply", "x", false},
      {"null reply", nullptr, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto record = parse_text(row.reply.dump());
    EXPECT_EQ(record.has_value(), row.accepted);
    // Refusals share one message whatever the member, so the message does not tell which rule
    // failed.
    if (!record) {
      EXPECT_EQ(record.error().message, kUnexpectedAccountState);
    }
  }
  // An absent age_required reads as true, the opposite of the baseline's false, so the default
  // cannot be mistaken for a leftover value.
  auto defaulted = parse_text(without("age_required").dump());
  ASSERT_TRUE(defaulted);
  EXPECT_TRUE(defaulted->age_required);
  EXPECT_EQ(defaulted->analytics_id, kUuid);
  auto none = parse_text(without("analytics_id").dump());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->analytics_id, std::nullopt);
}

// The duplicates are edited into the text because ordered_json keeps one value per key. "en" and
// "es" are each accepted alone, so in the first case the repetition itself causes the refusal.
TEST(AccountRecordTest, RepeatedMembersAreRefused) {
  std::string text = valid_reply().dump();
  text.insert(1, R"("language":"en",)");
  EXPECT_FALSE(read_account_record(std::string_view(text)));
  std::string nested = valid_reply().dump();
  auto at = nested.find(R"("pending_legal":[])");
  // 18 is the length of `"pending_legal":[]`, the whole empty member, so it is swapped for a list
  // whose one document repeats `id`.
  nested.replace(
      at, 18,
      R"("pending_legal":[{"id":"a","id":"b","kind":"terms","version":"1","language":"","title":"t"}])");
  EXPECT_FALSE(read_account_record(std::string_view(nested)));
}

// The absent age_required must be written out as true and the null notice_version as null instead
// of being left out. The quotes inside the reason check that escaping survives the round trip.
TEST(AccountRecordTest, WrittenFormReadsBackEqual) {
  auto reply = valid_reply();
  reply["pending_legal"] = ordered_json::array({legal("privacy")});
  reply["blocked_versions"] = ordered_json::array({{{"version", "0.1.0"}, {"reason", "broken \"sync\""}}});
  reply.erase("age_required");
  reply["notice_version"] = nullptr;
  auto record = parse_text(reply.dump());
  ASSERT_TRUE(record);
  std::string written = account_record_json(*record).dump();
  // rfind with position 0 can match only at the start, so this checks that the text begins with
  // these two keys in this order.
  EXPECT_EQ(written.rfind(R"({"language":"es","analytics_id":)", 0), 0u);
  EXPECT_NE(written.find(R"("notice_version":null,"age_required":true,)"), std::string::npos);
  auto back = read_account_record(std::string_view(written));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *record);
}

}  // namespace
}  // namespace vq::account
