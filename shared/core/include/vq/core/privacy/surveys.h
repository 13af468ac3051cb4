#pragma once
// In-app surveys: the definitions the product-analytics service sends, the strict acceptance of one
// survey and its questions, the page's answers checked against the accepted survey, and the
// properties of the survey events. Pure apart from new_submission_id (random bytes); any thread.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vq/base/result.h"
#include "vq/core/strict_json.h"

namespace vq::privacy {

enum class QuestionType { kOpen, kRating, kSingleChoice, kMultipleChoice };
// "open", "rating", "single_choice", "multiple_choice".
std::string_view question_type_text(QuestionType type);

struct SurveyQuestion {
  std::string id;
  std::string text;
  std::optional<std::string> description;
  bool optional = false;
  QuestionType type = QuestionType::kOpen;
  uint8_t scale = 0;                     // rating only
  std::string lower_label, upper_label;  // rating only
  std::vector<std::string> choices;      // choice questions only
  bool operator==(const SurveyQuestion&) const = default;
};

struct Survey {
  std::string id;
  std::string name;
  std::vector<SurveyQuestion> questions;
  std::optional<uint32_t> current_iteration;
  std::optional<std::string> current_iteration_start_date;
  bool operator==(const Survey&) const = default;
};

inline constexpr size_t kSurveyReplyCap = 262'144;
inline constexpr size_t kSurveysExamined = 50;

// The first accepted survey among the first `limit` elements of the reply's "surveys" array.
// Unreadable and refused elements are passed over.
std::optional<Survey> read_surveys(const nlohmann::json& surveys, size_t limit = kSurveysExamined);
// The survey offered by a whole reply document: none unless it is an object whose "surveys" is an
// array.
std::optional<Survey> offered_survey(const nlohmann::json& document);

// {"id","name","questions":[{"id","text","description","optional","type",...}]}.
nlohmann::ordered_json survey_json(const Survey& survey);

// ---- Answers ------------------------------------------------------------------------------------

struct Answer {
  enum class Kind { kText = 0, kRating = 1, kChoice = 2, kChoices = 3 };
  Kind kind = Kind::kText;
  std::string text;                  // text, choice
  uint8_t rating = 0;                // rating
  std::vector<std::string> choices;  // choices
};

struct AnswerInput {
  std::string question_id;
  Answer answer;
};

// The page's "answers": an array of {"questionId","answer":{"type","value"}} (each key exactly once,
// others ignored) or of two-element arrays. Fails with the argument reader's text.
Result<std::vector<AnswerInput>> read_answers(const json::Value& value);

// (question id, response value) in the survey's question order.
using AcceptedResponses = std::vector<std::pair<std::string, nlohmann::json>>;

// Fails with "duplicate_answer" or "unknown_question" (first pass, over the answers), then
// "missing_answer", "wrong_type", "bad_text", "bad_rating", "bad_choice" or "bad_choices" (second
// pass, over the questions).
Result<AcceptedResponses> validate_answers(const Survey& survey, const std::vector<AnswerInput>& answers);

// A random (version 4) UUID in lower-case text.
Result<std::string> new_submission_id();

// Free maps, written with their keys in ascending byte order.
nlohmann::json survey_event_properties(const Survey& survey);
nlohmann::json survey_sent_properties(const Survey& survey, const AcceptedResponses& responses,
                                      std::string_view submission_id);

}  // namespace vq::privacy
