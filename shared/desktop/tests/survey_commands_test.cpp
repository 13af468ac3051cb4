// The survey commands against the local analytics service: the fetch with its consent and cap, the
// cache, and the three events as the service records them.
#include "vq/desktop/privacy/survey_commands.h"

#include <gtest/gtest.h>

#include "privacy_fixture.h"

namespace vq::privacy {
namespace {

using nlohmann::json;

// The first survey has an end date and is not offered. The second is in iteration 2, with one
// required question and one optional one.
constexpr const char* kSurveys = R"({"surveys":[
  {"id":"late","name":"Old","type":"api","start_date":"x","end_date":"2025-01-01","questions":[{"id":"q","type":"open","question":"?"}]},
  {"id":"s1","name":"Poll","type":"api","start_date":"x","current_iteration":2,"current_iteration_start_date":"2026-01-01",
   "questions":[{"id":"why","type":"open","question":"Why?"},{"id":"stars","type":"rating","question":"Stars","scale":5,"optional":true}]}]})";

class SurveyCommandsTest : public AnalyticsServiceTest {
 protected:
  std::string code(CommandResult r) { return r ? "ok" : r.error().message; }
  // Sets the service's next survey reply. With cut_off the body breaks off before its end.
  void serve(const std::string& body, int status = 200, bool cut_off = false) {
    analytics_.control("POST", "/_test/surveys", {{"body", body}, {"status", status}, {"cut_off", cut_off}});
  }
  void allow_surveys(bool allowed) {
    ASSERT_TRUE(save_consents(privacy_->consents_path(), stored(false, false, allowed)));
  }
};

// survey_fetch checks the account and the consent before asking the service. Failed fetches leave
// the cached survey in place; only a valid reply may replace or empty it.
TEST_F(SurveyCommandsTest, FetchGatesAndCache) {
  EXPECT_EQ(code(run(survey_fetch, "survey_fetch")), "not_ready");
  sign_in();
  allow_surveys(false);
  EXPECT_EQ(code(run(survey_fetch, "survey_fetch")), "no_consent");
  allow_surveys(true);
  serve(kSurveys);
  auto fetched = run(survey_fetch, "survey_fetch");
  ASSERT_TRUE(fetched) << fetched.error().message;
  // Members absent from the service's reply are filled in: null for the description and empty text
  // for the rating labels.
  EXPECT_EQ(
      fetched->dump(),
      R"({"id":"s1","name":"Poll","questions":[)"
      R"({"id":"why","text":"Why?","description":null,"optional":false,"type":"open"},)"
      R"({"id":"stars","text":"Stars","description":null,"optional":true,"type":"rating","scale":5,"lowerLabel":"","upperLabel":""}]})");
  ASSERT_TRUE(privacy_->lock_cache()->survey);

  // An error keeps the cache; content that offers nothing empties it.
  serve("not json");
  EXPECT_EQ(code(run(survey_fetch, "survey_fetch")), "server");
  EXPECT_TRUE(privacy_->lock_cache()->survey);
  // A refusal ends at its status: its body, even one that breaks off, is not read.
  serve(kSurveys, 503, /*cut_off=*/true);
  // The same broken body gives server here and network under status 200 below, which shows that
  // the status is judged first.
  EXPECT_EQ(code(run(survey_fetch, "survey_fetch")), "server");
  EXPECT_TRUE(privacy_->lock_cache()->survey);
  serve(kSurveys, 200, /*cut_off=*/true);
  EXPECT_EQ(code(run(survey_fetch, "survey_fetch")), "network");
  std::string at_cap = R"({"surveys":null})";
  // Trailing spaces are valid JSON, so the reply can be filled to exactly kSurveyReplyCap bytes
  // without changing its meaning.
  at_cap += std::string(kSurveyReplyCap - at_cap.size(), ' ');
  serve(at_cap + " ");
  EXPECT_EQ(code(run(survey_fetch, "survey_fetch")), "server") << "one byte over the cap";
  EXPECT_TRUE(privacy_->lock_cache()->survey);
  serve(at_cap);
  auto none = run(survey_fetch, "survey_fetch");
  ASSERT_TRUE(none) << none.error().message;
  // No survey to offer is a success with null, not an error.
  EXPECT_TRUE(none->is_null());
  EXPECT_FALSE(privacy_->lock_cache()->survey);

  // Account and consent are still in place, so only the missing token can cause this refusal.
  make_privacy(std::nullopt, analytics_.url());
  EXPECT_EQ(code(run(survey_fetch, "survey_fetch")), "not_configured");
  // Fetching alone records no event.
  EXPECT_TRUE(analytics_.captures().empty());
}

TEST_F(SurveyCommandsTest, EventsReachTheServiceAndEmptyTheCache) {
  sign_in();
  allow_surveys(true);
  serve(kSurveys);
  ASSERT_TRUE(run(survey_fetch, "survey_fetch"));
  // Survey ids are case-sensitive: S1 does not match the cached s1.
  EXPECT_EQ(code(run(survey_shown, "survey_shown", {{"surveyId", "S1"}})), "no_such_survey");
  ASSERT_EQ(code(run(survey_shown, "survey_shown", {{"surveyId", "s1"}})), "ok");
  ASSERT_EQ(code(run(survey_shown, "survey_shown", {{"surveyId", "s1"}})), "ok");
  json answers = json::array({{{"questionId", "why"}, {"answer", {{"type", "text"}, {"value", "  fine "}}}}});
  // The question why is required, so an empty list is refused before anything is sent; stars is
  // optional and may be left out.
  EXPECT_EQ(code(run(survey_send, "survey_send", {{"surveyId", "s1"}, {"answers", json::array()}})),
            "missing_answer");
  // The failed send has to keep the survey cached, or the retry would end in no_such_survey.
  analytics_.answer_with(500);
  EXPECT_EQ(code(run(survey_send, "survey_send", {{"surveyId", "s1"}, {"answers", answers}})), "server");
  analytics_.answer_with(200);
  EXPECT_EQ(code(run(survey_send, "survey_send", {{"surveyId", "s1"}, {"answers", answers}})), "ok");
  // The successful send emptied the cache, so there is nothing left to dismiss.
  EXPECT_EQ(code(run(survey_dismiss, "survey_dismiss", {{"surveyId", "s1"}})), "no_such_survey");

  auto captures = analytics_.captures();
  // Two shown events, the send answered with 500 and the successful send. The refused calls add
  // none, so index 2 is the failed attempt and index 3 the retry.
  ASSERT_EQ(captures.size(), 4u);
  auto shown = json::parse(captures[0]["body"].get<std::string>());
  EXPECT_EQ(shown["event"], "survey shown");
  EXPECT_EQ(
      shown["properties"].dump(),
      R"({"$geoip_disable":true,"$process_person_profile":false,"$survey_id":"s1","$survey_iteration":2,)"
      R"("$survey_iteration_start_date":"2026-01-01","$survey_name":"Poll"})");
  auto failed = json::parse(captures[2]["body"].get<std::string>());
  auto sent = json::parse(captures[3]["body"].get<std::string>());
  EXPECT_EQ(sent["event"], "survey sent");
  EXPECT_EQ(sent["distinct_id"], kAnalyticsId);
  // The answer was given with spaces around it and is trimmed before sending.
  EXPECT_EQ(sent["properties"]["$survey_response_why"], "fine");
  EXPECT_EQ(sent["properties"]["$survey_questions"][1]["response"], nullptr);
  EXPECT_NE(sent["properties"]["$survey_submission_id"], failed["properties"]["$survey_submission_id"])
      << "a retried submission carries a new id";

  // The answered iteration is not offered again; the next one is, until it is dismissed.
  auto fetched = run(survey_fetch, "survey_fetch");
  ASSERT_TRUE(fetched);
  EXPECT_TRUE(fetched->is_null());
  std::string next = kSurveys;
  // The searched text is 21 characters long, so only the iteration number changes and the survey
  // keeps its id.
  next.replace(next.find("\"current_iteration\":2"), 21, "\"current_iteration\":3");
  serve(next);
  fetched = run(survey_fetch, "survey_fetch");
  ASSERT_TRUE(fetched);
  ASSERT_FALSE(fetched->is_null());
  EXPECT_EQ(code(run(survey_dismiss, "survey_dismiss", {{"surveyId", "s1"}})), "ok");
  auto dismissed = json::parse(analytics_.captures().back()["body"].get<std::string>());
  EXPECT_EQ(dismissed["event"], "survey dismissed");
  // Dismissed without any answer given.
  EXPECT_EQ(dismissed["properties"]["$survey_partially_completed"], false);
  EXPECT_FALSE(privacy_->lock_cache()->survey);
  // The service still offers iteration 3, so the null below comes from the remembered dismissal.
  fetched = run(survey_fetch, "survey_fetch");
  ASSERT_TRUE(fetched);
  EXPECT_TRUE(fetched->is_null());
}

}  // namespace
}  // namespace vq::privacy
