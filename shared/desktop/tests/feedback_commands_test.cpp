// The feedback commands over a scripted account service: the order of the checks, the spacing of
// sends on an injected clock, and the rows and list as the service sees and answers them.
#include "vq/desktop/privacy/feedback_commands.h"

#include <gtest/gtest.h>

#include "privacy_fixture.h"

namespace vq::privacy {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kThread = "11111111-2222-4333-8444-555555555555";

// Answers requests for the feedback address from the fields below and returns nothing for other
// addresses. Tests change the fields between calls to script the next reply.
class FeedbackCommandsTest : public PrivacyTest {
 protected:
  void SetUp() override {
    PrivacyTest::SetUp();
    service_->custom = [this](const HttpRequest& r) -> std::optional<Result<HttpResponse>> {
      if (r.url.find("/rest/v1/feedback") == std::string::npos) return std::nullopt;
      // A lost connection is an error with no response at all, unlike a bad status, so it takes
      // the path that ends in "network".
      if (network_down_) return Result<HttpResponse>(unexpected(Error(ErrorCode::kNetwork, "down")));
      HttpResponse reply;
      reply.status = static_cast<uint16_t>(r.method == "GET" ? list_status_ : insert_status_);
      reply.body = r.method == "GET" ? list_reply_ : "";
      // A failing status replaces the body, so a list set by a test is never sent along with an
      // error.
      if (reply.status >= 300) reply.body = R"({"message":"no"})";
      return Result<HttpResponse>(reply);
    };
  }
  // The arguments go through text because the tests build them with one JSON type and the commands
  // read another. Only feedback_send gets the clock, as it alone spaces its calls. Any name other
  // than the first two runs the list.
  CommandResult call(std::string_view command, const json& args) {
    auto payload = vq::json::parse(args.dump());
    CommandArgs a(command, *payload);
    if (command == "feedback_send") return feedback_send(*privacy_, *account_, a, clock_);
    if (command == "feedback_reply") return feedback_reply(*privacy_, *account_, a);
    return feedback_list(*privacy_, *account_, a);
  }
  std::string code(std::string_view command, const json& args) {
    auto r = call(command, args);
    return r ? "ok" : r.error().message;
  }
  // Counts by part of the address, so a POST to a longer path that begins the same way is
  // included.
  size_t posts() {
    size_t n = 0;
    for (const auto& r : service_->requests)
      if (r.method == "POST" && r.url.find("/rest/v1/feedback") != std::string::npos) ++n;
    return n;
  }

  int list_status_ = 200;
  int insert_status_ = 201;
  bool network_down_ = false;
  std::string list_reply_ = "[]";
};

TEST_F(FeedbackCommandsTest, SendCheckOrderAndSpacing) {
  const json good = {{"category", "idea"}, {"body", "  more themes  "}};
  // The input is valid, so this refusal comes from the missing sign-in alone.
  EXPECT_EQ(code("feedback_send", good), "not_ready");
  sign_in();
  struct Case {
    json args;
    const char* code;
  };
  // The first row has a bad category and an empty body, and the category is reported. " idea" is
  // refused, so the category is not trimmed, while a body of nothing but white space counts as
  // empty.
  const std::vector<Case> order = {
      {{{"category", "Idea"}, {"body", ""}}, "bad_category"},
      {{{"category", " idea"}, {"body", "x"}}, "bad_category"},
      {{{"category", "problem"}, {"body", " \t\n "}}, "empty_text"},
      {{{"category", "problem"}, {"body", std::string(4001, 'x')}}, "text_too_long"},
  };
  for (const auto& c : order) EXPECT_EQ(code("feedback_send", c.args), c.code) << c.args.dump();
  // None of the refused calls reached the service. They did not start the interval either, since
  // the good send below passes without the clock moving.
  EXPECT_EQ(posts(), 0u);

  EXPECT_EQ(code("feedback_send", good), "ok");
  ASSERT_EQ(posts(), 1u);
  // The body is sent without its outer spaces, and the keys are in sorted order.
  EXPECT_EQ(
      *service_->requests.back().body,
      std::string(R"({"account_id":")") + kAccountId +
          R"(","app":"quilex","app_version":"1.2.3","body":"more themes","category":"idea","os":"Linux"})");

  // The first send is at 0 s and the one at 1 s is refused. The one at 5 s goes out and fails, and
  // the one at 6 s is refused because of it. Had the refusal at 1 s restarted the interval, the
  // send at 5 s would have been refused too.
  clock_.advance(1s);
  EXPECT_EQ(code("feedback_send", {{"category", "idea"}, {"body", ""}}), "empty_text")
      << "input checks come first";
  EXPECT_EQ(code("feedback_send", good), "rate_limited");
  EXPECT_EQ(posts(), 1u) << "nothing is sent within the spacing";
  clock_.advance(4s);
  network_down_ = true;
  EXPECT_EQ(code("feedback_send", good), "network");
  clock_.advance(1s);
  network_down_ = false;
  EXPECT_EQ(code("feedback_send", good), "rate_limited") << "a failed send also starts the interval";
  clock_.advance(4s);
  // At 10 s the spacing has passed again, so this code comes from the service's 429. Callers see
  // the same text for both limits.
  insert_status_ = 429;
  EXPECT_EQ(code("feedback_send", good), "rate_limited");
}

TEST_F(FeedbackCommandsTest, ReplyChecksAndRow) {
  EXPECT_EQ(code("feedback_reply", {{"feedbackId", kThread}, {"body", "x"}}), "not_ready");
  sign_in();
  // Three near misses of the id's form: no hyphens, surrounding braces, and one digit too many at
  // the end.
  for (const char* bad : {"11111111222243338444555555555555", "{11111111-2222-4333-8444-555555555555}",
                          "11111111-2222-4333-8444-5555555555555"})
    EXPECT_EQ(code("feedback_reply", {{"feedbackId", bad}, {"body", "x"}}), "bad_id") << bad;
  EXPECT_EQ(code("feedback_reply", {{"feedbackId", kThread}, {"body", "  "}}), "empty_text");
  // Capital hex digits are accepted, and the id is sent as given, not lowered.
  const std::string upper = "11111111-2222-4333-8444-5555555555AB";
  EXPECT_EQ(code("feedback_reply", {{"feedbackId", upper}, {"body", " thanks "}}), "ok");
  EXPECT_EQ(code("feedback_reply", {{"feedbackId", upper}, {"body", "again"}}), "ok")
      << "replies are not spaced";
  // The last request is the second reply, hence the body "again". The author is the signed-in
  // account, with the type fixed to "person".
  EXPECT_EQ(
      *service_->requests.back().body,
      std::string(R"({"author_id":")") + kAccountId +
          R"(","author_type":"person","body":"again","feedback_id":"11111111-2222-4333-8444-5555555555AB"})");
}

TEST_F(FeedbackCommandsTest, ListIsSortedOrRefusedWhole) {
  sign_in();
  // The replies arrive with the later one, stamped 3, first. The row also holds an account_id,
  // which must not appear in the answer.
  list_reply_ =
      std::string(R"([{"id":")") + kThread +
      R"(","category":"idea","body":"b","status":"answered","created_at":"t","account_id":"x",)"
      R"("feedback_replies":[{"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","author_type":"staff","body":"c","created_at":"3"},)"
      R"({"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeea","author_type":"person","body":"a","created_at":"1"}]}])";
  auto list = call("feedback_list", json::object());
  ASSERT_TRUE(list) << list.error().message;
  // The reply stamped 1 now comes before the one stamped 3, and created_at and author_type have
  // become createdAt and authorType.
  EXPECT_EQ(
      list->dump(),
      std::string(R"([{"id":")") + kThread +
          R"(","category":"idea","body":"b","status":"answered","createdAt":"t","replies":[)"
          R"({"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeea","authorType":"person","body":"a","createdAt":"1"},)"
          R"({"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","authorType":"staff","body":"c","createdAt":"3"}]}])");
  // The order of the threads and the cap of 50 are asked of the service in the address, newest
  // first.
  EXPECT_NE(
      service_->requests.back().url.find(
          "/rest/v1/feedback?select=id,category,body,status,created_at,feedback_replies(id,author_type,body,"
          "created_at)&order=created_at.desc&limit=50"),
      std::string::npos);
  // This entry has the status "open", no replies and no account_id. The whole call fails instead
  // of leaving the entry out of the list.
  list_reply_ = std::string(R"([{"id":")") + kThread +
                R"(","category":"idea","body":"b","status":"open","created_at":"t","feedback_replies":[]}])";
  EXPECT_EQ(code("feedback_list", json::object()), "unexpected feedback");
  list_reply_ = "[]";
  // An empty list is a valid answer, not an error.
  EXPECT_EQ(call("feedback_list", json::object())->dump(), "[]");
  // A failing status answers "server", so the error object in its body is not reported as
  // unexpected feedback.
  list_status_ = 404;
  EXPECT_EQ(code("feedback_list", json::object()), "server");
}

}  // namespace
}  // namespace vq::privacy
