// Analytics capture against the local analytics service: bodies byte for byte, the status rule and
// the order of refusals of the two event commands.
#include "vq/desktop/privacy/analytics.h"

#include <gtest/gtest.h>

#include "privacy_fixture.h"

namespace vq::privacy {
namespace {

using nlohmann::json;

using AnalyticsTest = AnalyticsServiceTest;

// The bodies are compared as text, so key order and spacing count too. Keys are sorted at both
// levels, which is why error_code lands between app_version and os in the second body.
TEST_F(AnalyticsTest, EventBodiesAreSortedCompactJson) {
  sign_in();
  // The first flag lets telemetry_event through and the second error_report. The third is off here
  // and both commands still send, so neither depends on it.
  ASSERT_TRUE(save_consents(privacy_->consents_path(), stored(true, true, false)));
  auto usage = run(telemetry_event, "telemetry_event", {{"name", "reading_started"}});
  ASSERT_TRUE(usage) << usage.error().message;
  EXPECT_TRUE(usage->is_null());
  ASSERT_TRUE(run(error_report, "error_report", {{"code", "ui_error"}}));
  auto captures = analytics_.captures();
  ASSERT_EQ(captures.size(), 2u);
  // The prefix stops just after the opening quote of distinct_id, and the id follows it. Each
  // expected literal below therefore starts with the closing quote.
  const std::string prefix = std::string(R"({"api_key":"phc_test_token","distinct_id":")") + kAnalyticsId;
  EXPECT_EQ(
      captures[0]["body"].get<std::string>(),
      prefix +
          R"(","event":"reading_started","properties":{"$geoip_disable":true,"$process_person_profile":false,"app_version":"1.2.3","os":"linux"}})");
  EXPECT_EQ(
      captures[1]["body"].get<std::string>(),
      prefix +
          R"(","event":"app_error","properties":{"$geoip_disable":true,"$process_person_profile":false,"app_version":"1.2.3","error_code":"ui_error","os":"linux"}})");
  EXPECT_EQ(captures[0]["path"], "/i/v0/e/");
  EXPECT_EQ(captures[0]["content_type"], "application/json");
  EXPECT_EQ(captures[0]["user_agent"], "velmora-quilex/1.2.3");
}

// Several rows carry two faults at once, and the expected code shows which check comes first:
// sign-in, then consent, then the name or code itself. A signed-out call with "bad name" answers
// not_ready, and a signed-in one without a record answers no_consent.
TEST_F(AnalyticsTest, RefusalsComeInTheirOrder) {
  struct Row {
    std::string name;
    bool signed_in;
    std::optional<Consents> record;
    bool telemetry;
    std::string argument;
    std::string expected;
  };
  // The longest code the table accepts: 64 bytes pass, and one more "a" makes 65 and gives
  // bad_code.
  const std::string code64(64, 'a');
  std::vector<Row> table = {
      {"signed out", false, stored(true, true, true), true, "bad name", "not_ready"},
      {"undecided, bad name", true, std::nullopt, true, "bad name", "no_consent"},
      {"not granted, bad name", true, stored(false, true, true), true, "App_opened", "no_consent"},
      {"letter case", true, stored(true, false, false), true, "App_opened", "bad_event"},
      {"trailing space", true, stored(true, false, false), true, "reading_started ", "bad_event"},
      {"empty name", true, stored(true, false, false), true, "", "bad_event"},
      {"app_opened accepted", true, stored(true, false, false), true, "app_opened", ""},
      {"errors not granted, bad code", true, stored(true, false, true), false, "Bad-Code", "no_consent"},
      {"64 bytes", true, stored(false, true, false), false, code64, ""},
      {"65 bytes", true, stored(false, true, false), false, code64 + "a", "bad_code"},
      {"empty code", true, stored(false, true, false), false, "", "bad_code"},
      {"hyphen", true, stored(false, true, false), false, "ui-error", "bad_code"},
      {"capitals", true, stored(false, true, false), false, "UI_ERROR", "bad_code"},
      {"accented", true, stored(false, true, false), false, "caf\xc3\xa9", "bad_code"},
      {"digits and underscore", true, stored(false, true, false), false, "ui_rejection_2", ""},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // Each row starts signed out and without a record, so nothing carries over from the row
    // before. Removing a file that does not exist is not an error.
    account_->lock()->reset_to_signed_out();
    std::filesystem::remove(privacy_->consents_path());
    if (row.signed_in) sign_in();
    if (row.record) {
      ASSERT_TRUE(save_consents(privacy_->consents_path(), *row.record));
    }
    // Captures pile up across the rows, so each row compares against its own starting count.
    size_t before = analytics_.captures().size();
    auto result = row.telemetry ? run(telemetry_event, "telemetry_event", {{"name", row.argument}})
                                : run(error_report, "error_report", {{"code", row.argument}});
    // An accepted call sends exactly one request, and a refused one must not reach the service at
    // all.
    EXPECT_EQ(analytics_.captures().size(), before + (row.expected.empty() ? 1 : 0));
    if (row.expected.empty()) {
      EXPECT_TRUE(result) << result.error().message;
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, row.expected);
    }
  }
}

TEST_F(AnalyticsTest, StatusDecidesAndNothingIsSentWithoutToken) {
  struct Row {
    int status;
    std::string expected;
    bool cut_off = false;  // the reply body breaks off: only the status is ever read
  };
  // Any listed 2xx status is a success and the others answer "server". The last two rows break the
  // reply body off: 200 still succeeds, and 500 stays "server" instead of turning into a network
  // error.
  std::vector<Row> table = {{200, ""},       {201, ""},       {204, ""},       {400, "server"},
                            {404, "server"}, {500, "server"}, {200, "", true}, {500, "server", true}};
  auto props = analytics_base_properties("1.2.3");
  for (const auto& row : table) {
    SCOPED_TRACE(std::to_string(row.status) + (row.cut_off ? " cut off" : ""));
    analytics_.answer_with(row.status, row.cut_off);
    // Calls the sender directly, so the sign-in and consent checks of the commands play no part in
    // these rows.
    auto result = capture_event(*privacy_, "app_opened", kAnalyticsId, props);
    if (row.expected.empty())
      EXPECT_TRUE(result);
    else
      EXPECT_EQ(result.error().message, row.expected);
  }
  analytics_.answer_with(200);
  size_t sent = analytics_.captures().size();

  // The service address stays valid and only the token is absent. Sign-in and full consent follow,
  // so not_configured can come from nothing but the token.
  make_privacy(std::nullopt, analytics_.url());
  sign_in();
  ASSERT_TRUE(save_consents(privacy_->consents_path(), stored(true, true, true)));
  auto unconfigured = run(telemetry_event, "telemetry_event", {{"name", "reading_started"}});
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error().message, "not_configured");
  // The count has not moved, so the refusal came before any request.
  EXPECT_EQ(analytics_.captures().size(), sent);

  // The token is back but the address is loopback port 1, where no listener is expected. The
  // failed connection must answer "network", not "server".
  make_privacy(kTestToken, "http://127.0.0.1:1");
  EXPECT_EQ(capture_event(*privacy_, "app_opened", kAnalyticsId, props).error().message, "network");
}

}  // namespace
}  // namespace vq::privacy
