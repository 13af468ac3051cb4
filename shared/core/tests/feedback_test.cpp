/*
 * Tests feedback in both directions: the text a person sends, and the threads with replies that
 * come back. Incoming JSON passes through parsing, then read_feedback for its structure, then
 * feedback_acceptable for its values; replies are sorted in place before feedback_list_json turns
 * them into output. Most cases start from one acceptable thread and change a single thing, so a
 * refusal points at that change.
 */
#include "vq/core/privacy/feedback.h"

#include <gtest/gtest.h>

#include <functional>

namespace vq::privacy {
namespace {

// Repeats a whole unit, which std::string's fill constructor can't do for a character of several
// bytes.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(FeedbackBody, TrimAndLimits) {
  struct Case {
    std::string body;
    std::string expected;  // the trimmed text, or the code
  };
  // The limit counts characters after trimming: 4000 é are 8000 bytes and pass, and so do 4000 x
  // with four spaces around them. Spaces inside the text are kept.
  const std::vector<Case> cases = {
      {" \t\r\n ", "empty_text"},
      {"\u00a0hola\u3000", "hola"},
      {"  a  b  ", "a  b"},
      {repeat("\u00e9", 4000), repeat("\u00e9", 4000)},
      {"  " + std::string(4000, 'x') + "  ", std::string(4000, 'x')},
      {repeat("\u00e9", 4001), "text_too_long"},
  };
  for (const auto& c : cases) {
    auto r = check_feedback_body(c.body);
    EXPECT_EQ(r ? *r : r.error().message, c.expected) << c.body.substr(0, 20);
  }
  EXPECT_TRUE(is_feedback_category("missing_feature"));
  // Categories match exactly, with neither case folding nor trimming.
  EXPECT_FALSE(is_feedback_category("Idea"));
  EXPECT_FALSE(is_feedback_category(" idea"));
}

constexpr const char* kThread = "11111111-2222-4333-8444-555555555555";
constexpr const char* kReply = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

nlohmann::json reply(const std::string& at, const std::string& author = "staff") {
  return {{"id", kReply}, {"author_type", author}, {"body", "ok"}, {"created_at", at}};
}

nlohmann::json thread() {
  // A braced list of pairs that each start with a string becomes a JSON object, while the replies
  // need an explicit array().
  return {{"id", kThread},
          {"category", "idea"},
          {"body", "text"},
          {"status", "new"},
          {"created_at", "2026-01-01T00:00:00Z"},
          {"feedback_replies", nlohmann::json::array({reply("2026-01-02")})}};
}

// Read and accepted, or the failure as "unexpected feedback".
std::optional<std::vector<FeedbackItem>> accept(const std::string& text) {
  // Failures of all three stages end as nullopt, so callers learn that a list was refused but not
  // where.
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  auto threads = read_feedback(*v);
  if (!threads || !feedback_acceptable(*threads)) return std::nullopt;
  return *threads;
}

TEST(FeedbackList, AcceptanceTable) {
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> change;
    bool accepted;
  };
  // The return type must be a reference; with a deduced type the lambda would return a copy, and
  // edits to the reply would be lost.
  auto r0 = [](nlohmann::json& t) -> nlohmann::json& { return t["feedback_replies"][0]; };
  // Limits come in pairs around the edge, such as 64 and 65 bytes or 100 and 101 replies.
  // created_at is bounded in length but needn't be a date, since 64 twos pass. Unknown keys are
  // ignored, but the replies must be under exactly one of their two keys: both together are
  // refused even when one list is empty.
  const std::vector<Case> cases = {
      {"the base thread", [](nlohmann::json&) {}, true},
      {"status answered", [](nlohmann::json& t) { t["status"] = "answered"; }, true},
      {"status open", [](nlohmann::json& t) { t["status"] = "open"; }, false},
      {"status New", [](nlohmann::json& t) { t["status"] = "New"; }, false},
      {"empty status", [](nlohmann::json& t) { t["status"] = ""; }, false},
      {"status null", [](nlohmann::json& t) { t["status"] = nullptr; }, false},
      {"upper-case id", [](nlohmann::json& t) { t["id"] = "11111111-2222-4333-8444-5555555555AB"; }, true},
      {"bad category", [](nlohmann::json& t) { t["category"] = "Idea"; }, false},
      {"reply with empty body", [r0](nlohmann::json& t) { r0(t)["body"] = ""; }, false},
      {"reply by admin", [r0](nlohmann::json& t) { r0(t)["author_type"] = "admin"; }, false},
      {"reply created_at of 64 bytes",
       [r0](nlohmann::json& t) { r0(t)["created_at"] = std::string(64, '2'); }, true},
      {"reply created_at of 65 bytes",
       [r0](nlohmann::json& t) { r0(t)["created_at"] = std::string(65, '2'); }, false},
      {"an extra key", [](nlohmann::json& t) { t["account_id"] = "x"; }, true},
      {"replies under the short key",
       [](nlohmann::json& t) {
         t["replies"] = t["feedback_replies"];
         t.erase("feedback_replies");
       },
       true},
      {"both reply keys", [](nlohmann::json& t) { t["replies"] = nlohmann::json::array(); }, false},
      {"replies null", [](nlohmann::json& t) { t["feedback_replies"] = nullptr; }, false},
      {"replies missing", [](nlohmann::json& t) { t.erase("feedback_replies"); }, false},
      {"100 replies",
       [](nlohmann::json& t) {
         t["feedback_replies"] = nlohmann::json::array();
         // These replies share one id, so repeated ids are no ground for refusal.
         for (int i = 0; i < 100; ++i) t["feedback_replies"].push_back(reply("x"));
       },
       true},
      {"101 replies",
       [](nlohmann::json& t) {
         t["feedback_replies"] = nlohmann::json::array();
         for (int i = 0; i < 101; ++i) t["feedback_replies"].push_back(reply("x"));
       },
       false},
      {"body of 4001 characters", [](nlohmann::json& t) { t["body"] = std::string(4001, 'b'); }, false},
  };
  for (const auto& c : cases) {
    auto t = thread();
    c.change(t);
    // Going through dump() makes accept parse real text, as it would a response.
    EXPECT_EQ(accept(nlohmann::json::array({t}).dump()).has_value(), c.accepted) << c.what;
  }
  nlohmann::json many = nlohmann::json::array();
  // Fifty is the largest list accepted, here with the same thread each time.
  for (int i = 0; i < 50; ++i) many.push_back(thread());
  EXPECT_TRUE(accept(many.dump()));
  many.push_back(thread());
  EXPECT_FALSE(accept(many.dump())) << "51 threads";
  EXPECT_FALSE(accept("{}"));
  ASSERT_TRUE(accept("[]"));
  // No threads is a valid answer, distinct from a refusal.
  EXPECT_TRUE(accept("[]")->empty());
}

TEST(FeedbackList, RepeatedKeyLastValueArraysAndOrder) {
  // The later "status" counts; a thread and a reply may come as arrays of their values.
  std::string text =
      std::string(R"([{"id":")") + kThread +
      R"(","category":"problem","body":"b","status":"open","status":"closed","created_at":"t",)"
      R"("feedback_replies":[["r3","staff","c","2026-01-03"],)"
      R"({"id":"r1","author_type":"person","body":"a","created_at":"2026-01-01"},)"
      R"({"id":"r2","author_type":"staff","body":"b1","created_at":"2026-01-02"},)"
      R"({"id":"r2b","author_type":"staff","body":"b2","created_at":"2026-01-02"},)"
      R"({"id":"r0","author_type":"staff","body":"p","created_at":"2026-01-0"}]}])";
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  // Acceptance isn't checked here, so the short reply ids say nothing about which ids are
  // acceptable.
  auto threads = read_feedback(*v);
  ASSERT_TRUE(threads);
  ASSERT_EQ(threads->size(), 1u);
  EXPECT_EQ((*threads)[0].status, "closed");
  sort_replies((*threads)[0].replies);
  std::vector<std::string> order;
  for (const auto& r : (*threads)[0].replies) order.push_back(r.id);
  // Dates compare as plain strings: "2026-01-0" is a prefix of "2026-01-01" and so comes first. r2
  // and r2b have equal dates and keep their input order.
  EXPECT_EQ(order, (std::vector<std::string>{"r0", "r1", "r2", "r2b", "r3"}));
  // A thread given as an array lists id, category, body, status, created_at and replies, in that
  // order.
  auto positional = json::parse(std::string(R"([[")") + kThread + R"(","idea","b","new","t",[]]])");
  ASSERT_TRUE(positional);
  EXPECT_TRUE(read_feedback(*positional));
  // Output keys are in camel case, unlike the input. r0 is first because the sort above changed
  // this same list.
  EXPECT_EQ(feedback_list_json(*threads)[0]["replies"][0].dump(),
            R"({"id":"r0","authorType":"staff","body":"p","createdAt":"2026-01-0"})");
}

TEST(FeedbackRows, KeysInByteOrder) {
  // The os value and the "person" author type are filled in by the functions, not passed by the
  // caller.
  EXPECT_EQ(
      feedback_row("acc", "quilex", "1.2.3", "text", "idea").dump(),
      R"({"account_id":"acc","app":"quilex","app_version":"1.2.3","body":"text","category":"idea","os":"Linux"})");
  EXPECT_EQ(reply_row("acc", "text", "ABC").dump(),
            R"({"author_id":"acc","author_type":"person","body":"text","feedback_id":"ABC"})");
}

}  // namespace
}  // namespace vq::privacy
