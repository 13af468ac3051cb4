// Survey definitions from the product-analytics service, and the page's answers checked against an
// accepted survey.

#include "fuzz_check.h"
#include "vq/core/privacy/surveys.h"

namespace {

// Parsed once on first use and then shared by later runs. It has one question each of the open,
// rating, single-choice and multiple-choice types, the last two optional.
const vq::privacy::Survey& answer_survey() {
  static const vq::privacy::Survey survey = *vq::privacy::offered_survey(nlohmann::json::parse(
      R"({"surveys":[{"id":"s","name":"S","type":"api","start_date":"x","questions":[
      {"id":"open","type":"open","question":"Say"},
      {"id":"r5","type":"rating","question":"Five","scale":5},
      {"id":"one","type":"single_choice","question":"One","choices":["Yes","No"],"optional":true},
      {"id":"many","type":"multiple_choice","question":"Many","choices":["a","b","c"],"optional":true}]}]})"));
  return survey;
}

}  // namespace

// The same bytes are tried in two roles, first as a survey definition and then as a page's
// answers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = vq::fuzz::text_of(data, size);
  // The false turns exceptions off, so broken JSON gives a discarded value instead of a throw.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_discarded()) {
    if (auto survey = vq::privacy::offered_survey(document)) {
      (void)vq::privacy::survey_json(*survey).dump();
      (void)vq::privacy::survey_event_properties(*survey).dump();
    }
  }
  auto value = vq::json::parse(text);
  if (!value) return 0;
  auto answers = vq::privacy::read_answers(*value);
  if (!answers) return 0;
  // Properties are built just from answers that passed validation; their content is not compared
  // with anything.
  auto accepted = vq::privacy::validate_answers(answer_survey(), *answers);
  if (accepted)
    (void)vq::privacy::survey_sent_properties(answer_survey(), *accepted,
                                              "00000000-0000-4000-8000-000000000000")
        .dump();
  return 0;
}
