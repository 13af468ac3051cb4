/*
 * Fetches the survey on offer from the analytics service and reports what the user does with it.
 * survey_fetch fills a one-survey cache, and the other three commands go through
 * send_survey_event, which accepts only the id held there, so a fetch has to come first. Survey
 * consent is required before anything is sent. Dismissing or sending empties the cache, while
 * showing leaves the survey in place for the answer that follows.
 */
#include "vq/desktop/privacy/survey_commands.h"

#include <functional>

#include "vq/core/web_url.h"
#include "vq/desktop/privacy/analytics.h"
#include "vq/desktop/privacy/privacy_commands.h"

namespace vq::privacy {
namespace {

// The command's own step: adds properties to the event or fails with a code.
using EventStep = std::function<Result<void>(const Survey&, nlohmann::json&)>;

// Copies the survey out, so the cache lock is released at the end of that statement and is not
// held while the event is sent. An empty cache and a different id give the same error.
Result<Survey> find_cached_survey(PrivacyState& privacy, std::string_view id) {
  std::optional<Survey> copy = privacy.lock_cache()->survey;
  if (!copy || copy->id != id) return unexpected("no_such_survey");
  return std::move(*copy);
}

// Runs consent, cache lookup, step and sending in that order. A failure in any of them returns
// before the cache is cleared, so the user can try again with the same survey.
CommandResult send_survey_event(PrivacyState& privacy, account::AccountState& account,
                                std::string_view survey_id, std::string_view event, const EventStep& step) {
  VQ_TRY(auto consent, require_consent(account, privacy, ConsentPurpose::kSurveys));
  VQ_TRY(auto survey, find_cached_survey(privacy, survey_id));
  auto properties = survey_event_properties(survey);
  // survey_shown passes no step, and calling an empty std::function would throw.
  if (step) VQ_TRY_VOID(step(survey, properties));
  VQ_TRY_VOID(capture_event(privacy, event, consent.analytics_id, properties));
  // Whatever survey the cache holds by now: a fetch that finished meanwhile is reported on too.
  if (event != "survey shown") privacy.lock_cache()->survey.reset();
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

CommandResult survey_fetch(PrivacyState& privacy, account::AccountState& account, const CommandArgs&) {
  // Comes before the request is built, so without consent the service is not contacted at all.
  VQ_TRY_VOID(require_consent(account, privacy, ConsentPurpose::kSurveys));
  if (!privacy.analytics_token()) return unexpected("not_configured");
  std::string url = privacy.analytics_url() + "/api/surveys/";
  if (!parse_web_url(url)) return unexpected("server");
  // Encoded so that characters such as & or + in the token cannot change the query.
  url += "?token=" + form_urlencode(*privacy.analytics_token());

  HttpRequest request;
  request.url = url;
  // A refusal ends at its status, its body unread.
  request.accept_status = [](uint16_t status) { return status >= 200 && status <= 299; };
  // Over the cap the reply counts as refused by the service.
  CappedBody body = read_body_capped(privacy.client(), std::move(request), kSurveyReplyCap);
  // Only a broken transfer is reported as a network problem; unusable replies of other kinds
  // become a server error.
  if (body.outcome == BodyOutcome::kReadError) return unexpected("network");
  if (body.outcome == BodyOutcome::kOverCap) return unexpected("server");
  if (body.status < 200 || body.status > 299) return unexpected("server");

  // The last argument turns exceptions off, so malformed JSON comes back as a discarded value.
  auto document = nlohmann::json::parse(body.bytes, nullptr, false);
  if (document.is_discarded()) return unexpected("server");
  std::optional<Survey> offered = offered_survey(document);

  // The consent may have been withdrawn while the request was under way.
  if (!require_consent(account, privacy, ConsentPurpose::kSurveys)) return unexpected("no_consent");
  // An empty offer is stored too. It replaces an older survey, whose id is then no longer
  // accepted, and the answer is null rather than an error.
  privacy.lock_cache()->survey = offered;
  return offered ? survey_json(*offered) : nlohmann::ordered_json(nullptr);
}

CommandResult survey_shown(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args) {
  VQ_TRY(std::string id, args.required("surveyId", json::read_string));
  return send_survey_event(privacy, account, id, "survey shown", nullptr);
}

CommandResult survey_dismiss(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args) {
  VQ_TRY(std::string id, args.required("surveyId", json::read_string));
  return send_survey_event(privacy, account, id, "survey dismissed",
                           [](const Survey&, nlohmann::json& p) -> Result<void> {
                             p["$survey_partially_completed"] = false;
                             return ok();
                           });
}

CommandResult survey_send(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args) {
  VQ_TRY(std::string id, args.required("surveyId", json::read_string));
  VQ_TRY(auto answers, args.required("answers", read_answers));
  // The answers can be captured by reference because the step runs before send_survey_event
  // returns. They are checked inside it because that needs the cached survey's questions.
  return send_survey_event(privacy, account, id, "survey sent",
                           [&answers](const Survey& s, nlohmann::json& p) -> Result<void> {
                             VQ_TRY(auto responses, validate_answers(s, answers));
                             auto submission = new_submission_id();
                             if (!submission) return unexpected("server");
                             // Replaces the properties prepared by send_survey_event instead of
                             // adding to them.
                             p = survey_sent_properties(s, responses, *submission);
                             return ok();
                           });
}

}  // namespace vq::privacy
