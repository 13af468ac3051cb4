/*
 * Turns survey definitions from JSON into a checked Survey, and a user's answers into event
 * properties. A definition passes two stages: the read functions check JSON types and copy into
 * raw structs, then the accept functions apply the content rules, and the first survey to pass
 * both is returned. Answers take a similar path: read_answers decodes their shape alone, and
 * validate_answers compares them with the survey and yields responses in question order.
 * survey_sent_properties expects such validated responses. The functions keep no state between
 * calls.
 */
#include "vq/core/privacy/surveys.h"

#include <algorithm>
#include <array>

#include "vq/base/random.h"
#include "vq/core/documents_text.h"
#include "vq/core/strict_json.h"
#include "vq/core/text_rules.h"

namespace vq::privacy {
namespace {

using nlohmann::json;

// A survey with more questions than this is refused whole, not cut short.
constexpr size_t kMaxQuestions = 10;
constexpr size_t kMaxChoices = 20;
// Shared limit for the survey name, question text, description, rating labels and each choice. It
// is compared with count_chars of the trimmed text, so surrounding blanks do not count.
constexpr size_t kMaxText = 500;
// Applies to the trimmed text of an answer to an open question.
constexpr size_t kMaxAnswerText = 2000;

// A member's reading: absent, present as null, or present with a value.
struct Member {
  bool present = false;
  // Borrowed from the parsed object, and nullptr exactly when the member is absent. It must not be
  // used after the JSON document is gone or changed.
  const json* value = nullptr;
  bool is_null() const { return present && value->is_null(); }
  bool given() const { return present && !value->is_null(); }
};

// Callers check that the value is an object first, so an empty result here means that the key is
// missing.
Member member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  return {true, &*it};
}

// Each check answers false when the member has a type the record does not allow.
bool string_or_null(const Member& m) { return !m.present || m.value->is_null() || m.value->is_string(); }
// Stricter than string_or_null: both an absent member and an explicit null fail.
bool required_string(const Member& m) { return m.present && m.value->is_string(); }

// Leaves out untouched for an absent or null member, so a true result does not mean that a number
// was stored. For a uint8_t target, 7 is stored, while 300, -1 and 7.0 make it return false.
template <class T>
bool unsigned_or_null(const Member& m, std::optional<T>& out) {
  if (!m.present || m.value->is_null()) return true;
  // A fraction or exponent is refused even when its value is whole.
  if (!m.value->is_number_integer()) return false;
  // Negative numbers must be refused before the uint64_t conversion below, which would wrap -1 to
  // a huge positive value.
  if (!m.value->is_number_unsigned() && m.value->get<int64_t>() < 0) return false;
  auto v = m.value->get<uint64_t>();
  // The range is checked at full width, since the narrowing cast would otherwise turn 258 into 2
  // for a uint8_t.
  if (v > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(v);
  return true;
}

// Accepts 1 to 64 ASCII letters, digits, hyphens and underscores. Survey and question ids must
// both pass; the question id later becomes part of a property name in survey_sent_properties.
bool identifier(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// A question whose JSON types are right but whose content is still unchecked. The type is any
// string here, and a missing id is allowed until accept_question refuses it.
struct RawQuestion {
  std::optional<std::string> id;
  std::string type, question;
  std::optional<std::string> description;
  bool optional = false;
  std::optional<std::vector<std::string>> choices;
  std::optional<uint8_t> scale;
  bool open_choice = false;
  std::optional<std::string> lower, upper;
};

// Call it after string_or_null has passed, because get<std::string>() throws on other types.
// Absent and null both become nullopt.
std::optional<std::string> optional_text(const Member& m) {
  if (!m.given()) return std::nullopt;
  return m.value->get<std::string>();
}

// All type checks come before the get calls that depend on them, so a wrong type gives nullopt and
// not an exception. Unknown members are ignored.
std::optional<RawQuestion> read_question(const json& v) {
  if (!v.is_object()) return std::nullopt;
  RawQuestion q;
  Member id = member(v, "id"), type = member(v, "type"), question = member(v, "question"),
         description = member(v, "description"), optional = member(v, "optional"),
         choices = member(v, "choices"), scale = member(v, "scale"), open = member(v, "hasOpenChoice"),
         lower = member(v, "lowerBoundLabel"), upper = member(v, "upperBoundLabel");
  if (!string_or_null(id) || !required_string(type) || !required_string(question) ||
      !string_or_null(description) || !string_or_null(lower) || !string_or_null(upper))
    return std::nullopt;
  // Unlike hasOpenChoice on the next line, an explicit null is refused here; an absent member
  // counts as false.
  if (optional.present && !optional.value->is_boolean()) return std::nullopt;
  if (open.present && !open.value->is_null() && !open.value->is_boolean()) return std::nullopt;
  if (!unsigned_or_null(scale, q.scale)) return std::nullopt;
  if (choices.given()) {
    if (!choices.value->is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& c : *choices.value) {
      if (!c.is_string()) return std::nullopt;
      list.push_back(c.get<std::string>());
    }
    // An empty array is kept as an empty list, distinct from absent or null. accept_question
    // refuses both for choice questions.
    q.choices = std::move(list);
  }
  q.id = optional_text(id);
  q.type = type.value->get<std::string>();
  q.question = question.value->get<std::string>();
  q.description = optional_text(description);
  q.optional = optional.present && optional.value->get<bool>();
  q.open_choice = open.given() && open.value->get<bool>();
  q.lower = optional_text(lower);
  q.upper = optional_text(upper);
  return q;
}

struct RawSurvey {
  std::string id, name, type;
  std::vector<RawQuestion> questions;
  // Kept as borrowed members because acceptance asks only whether they have a value. A RawSurvey
  // must therefore not outlive the JSON it was read from.
  Member start_date, end_date;
  std::optional<uint32_t> iteration;
  std::optional<std::string> iteration_start;
};

// Checks the survey's own members, then reads the questions. An absent questions member leaves the
// list empty, which accept_survey refuses later, while null or another type fails here.
std::optional<RawSurvey> read_survey(const json& v) {
  if (!v.is_object()) return std::nullopt;
  RawSurvey s;
  Member id = member(v, "id"), name = member(v, "name"), type = member(v, "type"),
         questions = member(v, "questions"), iteration = member(v, "current_iteration"),
         iteration_start = member(v, "current_iteration_start_date");
  s.start_date = member(v, "start_date");
  s.end_date = member(v, "end_date");
  if (!required_string(id) || !required_string(name) || !required_string(type) ||
      !string_or_null(s.start_date) || !string_or_null(s.end_date) || !string_or_null(iteration_start) ||
      !unsigned_or_null(iteration, s.iteration))
    return std::nullopt;
  if (questions.present) {
    if (!questions.value->is_array()) return std::nullopt;
    for (const auto& q : *questions.value) {
      auto raw = read_question(q);
      // One malformed question drops the whole survey, so a user is not shown a partial one.
      if (!raw) return std::nullopt;
      s.questions.push_back(std::move(*raw));
    }
  }
  s.id = id.value->get<std::string>();
  s.name = name.value->get<std::string>();
  s.type = type.value->get<std::string>();
  s.iteration_start = optional_text(iteration_start);
  return s;
}

// nullopt means too long, not missing: an absent label becomes an empty string, which is accepted.
std::optional<std::string> label(const std::optional<std::string>& raw) {
  std::string t = raw ? std::string(text::trim(*raw)) : std::string();
  if (count_chars(t) > kMaxText) return std::nullopt;
  return t;
}

// Maps a raw question to its final form, or refuses it. Members that do not belong to the type are
// ignored, such as a scale on an open question.
std::optional<SurveyQuestion> accept_question(const RawQuestion& raw) {
  if (!raw.id || !identifier(*raw.id)) return std::nullopt;
  SurveyQuestion q;
  q.id = *raw.id;
  if (raw.type == "open") {
    q.type = QuestionType::kOpen;
  } else if (raw.type == "rating") {
    q.type = QuestionType::kRating;
    constexpr std::array<uint8_t, 5> kScales = {2, 3, 5, 7, 10};
    // A rating question needs one of the listed scales: 5 passes, while 4 or a missing scale is
    // refused.
    if (!raw.scale || std::find(kScales.begin(), kScales.end(), *raw.scale) == kScales.end())
      return std::nullopt;
    q.scale = *raw.scale;
    auto lower = label(raw.lower), upper = label(raw.upper);
    if (!lower || !upper) return std::nullopt;
    q.lower_label = std::move(*lower);
    q.upper_label = std::move(*upper);
  } else if (raw.type == "single_choice" || raw.type == "multiple_choice") {
    q.type = raw.type == "single_choice" ? QuestionType::kSingleChoice : QuestionType::kMultipleChoice;
    // A choice question with an open choice is refused because the answer check accepts listed
    // choices and has no place for free text.
    if (raw.open_choice || !raw.choices || raw.choices->empty() || raw.choices->size() > kMaxChoices)
      return std::nullopt;
    for (const auto& c : *raw.choices) {
      std::string t(text::trim(c));
      size_t n = count_chars(t);
      if (n < 1 || n > kMaxText) return std::nullopt;
      // The trimmed form is stored, and has_choice later compares answers with exactly this text.
      q.choices.push_back(std::move(t));
    }
  } else {
    return std::nullopt;
  }
  q.text = std::string(text::trim(raw.question));
  size_t n = count_chars(q.text);
  if (n < 1 || n > kMaxText) return std::nullopt;
  if (raw.description) {
    std::string d(text::trim(*raw.description));
    if (count_chars(d) > kMaxText) return std::nullopt;
    // A description that is blank after trimming stays unset, so survey_json shows it as null and
    // not as an empty string.
    if (!d.empty()) q.description = std::move(d);
  }
  q.optional = raw.optional;
  return q;
}

// Accepts a survey of type "api" that has a start date and no end date. The dates are tested for
// presence and are not parsed or compared with the clock.
std::optional<Survey> accept_survey(const RawSurvey& raw) {
  if (raw.type != "api") return std::nullopt;
  if (!raw.start_date.given()) return std::nullopt;
  if (raw.end_date.given()) return std::nullopt;
  if (!identifier(raw.id)) return std::nullopt;
  if (raw.questions.empty() || raw.questions.size() > kMaxQuestions) return std::nullopt;
  Survey s;
  s.id = raw.id;
  for (const auto& rq : raw.questions) {
    auto q = accept_question(rq);
    // As in read_survey, one refused question refuses the survey.
    if (!q) return std::nullopt;
    s.questions.push_back(std::move(*q));
  }
  s.name = std::string(text::trim(raw.name));
  // Only the length is checked, so an empty name is allowed, unlike an empty question text.
  if (count_chars(s.name) > kMaxText) return std::nullopt;
  s.current_iteration = raw.iteration;
  s.current_iteration_start_date = raw.iteration_start;
  return s;
}

// ---- Answers ------------------------------------------------------------------------------------

// The members of a two-key record read from an object (each key exactly once, others ignored) or
// from an array of exactly two values.
Result<std::pair<const vq::json::Value*, const vq::json::Value*>> two_keys(const vq::json::Value& v,
                                                                           std::string_view record,
                                                                           std::string_view first,
                                                                           std::string_view second) {
  // By position, ["rating", 4] reads the same as {"type": "rating", "value": 4}. Three items give
  // "invalid length 3, expected struct Answer with 2 elements". The returned pointers refer into v
  // and are valid as long as it is.
  if (v.is_array()) {
    if (v.items().size() != 2)
      return vq::json::invalid_length(v.items().size(), "struct " + std::string(record) + " with 2 elements");
    return std::pair{&v.items()[0], &v.items()[1]};
  }
  if (!v.is_object()) return vq::json::invalid_type(v, "struct " + std::string(record));
  const vq::json::Value* a = nullptr;
  const vq::json::Value* b = nullptr;
  for (const auto& [key, value] : v.members()) {
    const vq::json::Value** slot = key == first ? &a : key == second ? &b : nullptr;
    if (slot == nullptr) continue;
    // A filled slot means the key was seen before. Repeats of ignored keys do not reach this
    // check.
    if (*slot != nullptr) return vq::json::duplicate_field(key);
    *slot = &value;
  }
  if (a == nullptr) return vq::json::missing_field(first);
  if (b == nullptr) return vq::json::missing_field(second);
  return std::pair{a, b};
}

// Decodes the tag first, because it decides how the value is read. Whether the answer suits a
// question is left to validate_answers.
Result<Answer> read_answer(const vq::json::Value& v) {
  VQ_TRY(auto parts, two_keys(v, "Answer", "type", "value"));
  // The order must match the enumerators of Answer::Kind, since the index found here is cast to
  // that type.
  static constexpr std::array<std::string_view, 4> kVariants = {"text", "rating", "choice", "choices"};
  if (!parts.first->is_string()) return vq::json::invalid_type(*parts.first, "variant identifier");
  const std::string& name = parts.first->string_value();
  auto it = std::find(kVariants.begin(), kVariants.end(), name);
  if (it == kVariants.end()) return vq::json::unknown_variant(name, kVariants);
  Answer a;
  a.kind = static_cast<Answer::Kind>(it - kVariants.begin());
  const vq::json::Value& value = *parts.second;
  switch (a.kind) {
    case Answer::Kind::kText:
    case Answer::Kind::kChoice: {
      VQ_TRY(a.text, vq::json::read_string(value));
      break;
    }
    case Answer::Kind::kRating: {
      VQ_TRY(a.rating, vq::json::read_integer<uint8_t>(value));
      break;
    }
    case Answer::Kind::kChoices: {
      if (!value.is_array()) return vq::json::invalid_type(value, "a sequence");
      for (const auto& item : value.items()) {
        VQ_TRY(auto s, vq::json::read_string(item));
        a.choices.push_back(std::move(s));
      }
      break;
    }
  }
  return a;
}

// Text and single-choice answers share Answer::text, so only the kind tells them apart. A "text"
// answer to a single-choice question is refused even if its string equals a choice.
bool answers_type(Answer::Kind kind, QuestionType type) {
  switch (type) {
    case QuestionType::kOpen:
      return kind == Answer::Kind::kText;
    case QuestionType::kRating:
      return kind == Answer::Kind::kRating;
    case QuestionType::kSingleChoice:
      return kind == Answer::Kind::kChoice;
    case QuestionType::kMultipleChoice:
      return kind == Answer::Kind::kChoices;
  }
  return false;
}

// The match is exact, so an answer with extra spaces or different case is not found.
bool has_choice(const SurveyQuestion& q, const std::string& choice) {
  return std::find(q.choices.begin(), q.choices.end(), choice) != q.choices.end();
}

}  // namespace

// Returns the same words that accept_question reads, so the two must change together.
std::string_view question_type_text(QuestionType type) {
  switch (type) {
    case QuestionType::kOpen:
      return "open";
    case QuestionType::kRating:
      return "rating";
    case QuestionType::kSingleChoice:
      return "single_choice";
    case QuestionType::kMultipleChoice:
      return "multiple_choice";
  }
  return "open";
}

// The limit counts elements examined, including refused ones: with a limit of 2, a valid third
// survey is not found. Refused elements are skipped without an error.
std::optional<Survey> read_surveys(const nlohmann::json& surveys, size_t limit) {
  if (!surveys.is_array()) return std::nullopt;
  size_t looked = 0;
  for (const auto& element : surveys) {
    if (looked++ >= limit) break;
    auto raw = read_survey(element);
    if (!raw) continue;
    if (auto accepted = accept_survey(*raw)) return accepted;
  }
  return std::nullopt;
}

std::optional<Survey> offered_survey(const nlohmann::json& document) {
  if (!document.is_object()) return std::nullopt;
  auto it = document.find("surveys");
  if (it == document.end() || !it->is_array()) return std::nullopt;
  return read_surveys(*it);
}

// Uses ordered_json so that members appear in the order they are set here. The iteration fields
// are left out and go only into the event properties.
nlohmann::ordered_json survey_json(const Survey& survey) {
  nlohmann::ordered_json questions = nlohmann::ordered_json::array();
  for (const auto& q : survey.questions) {
    nlohmann::ordered_json o;
    o["id"] = q.id;
    o["text"] = q.text;
    o["description"] = vq::json::json_or_null(q.description);
    o["optional"] = q.optional;
    o["type"] = question_type_text(q.type);
    if (q.type == QuestionType::kRating) {
      o["scale"] = q.scale;
      o["lowerLabel"] = q.lower_label;
      o["upperLabel"] = q.upper_label;
    } else if (q.type != QuestionType::kOpen) {
      o["choices"] = q.choices;
    }
    questions.push_back(std::move(o));
  }
  nlohmann::ordered_json out;
  out["id"] = survey.id;
  out["name"] = survey.name;
  out["questions"] = std::move(questions);
  return out;
}

// Stops at the first malformed entry and returns its error. An empty array is valid here; required
// questions are checked later.
Result<std::vector<AnswerInput>> read_answers(const vq::json::Value& value) {
  if (!value.is_array()) return vq::json::invalid_type(value, "a sequence");
  std::vector<AnswerInput> out;
  for (const auto& item : value.items()) {
    VQ_TRY(auto parts, two_keys(item, "AnswerInput", "questionId", "answer"));
    AnswerInput input;
    VQ_TRY(input.question_id, vq::json::read_string(*parts.first));
    VQ_TRY(input.answer, read_answer(*parts.second));
    out.push_back(std::move(input));
  }
  return out;
}

// Two passes: the first checks that the answers' ids are distinct and known, the second walks the
// survey's questions. Id errors are therefore reported before any missing or badly formed answer.
Result<AcceptedResponses> validate_answers(const Survey& survey, const std::vector<AnswerInput>& answers) {
  for (size_t i = 0; i < answers.size(); ++i) {
    const auto& id = answers[i].question_id;
    // The nested scan stays small, because every earlier id was distinct and known. The outer loop
    // can go at most one step past the number of questions.
    for (size_t j = 0; j < i; ++j)
      if (answers[j].question_id == id) return unexpected("duplicate_answer");
    bool known = std::any_of(survey.questions.begin(), survey.questions.end(),
                             [&](const SurveyQuestion& q) { return q.id == id; });
    if (!known) return unexpected("unknown_question");
  }
  AcceptedResponses out;
  for (const auto& q : survey.questions) {
    auto it = std::find_if(answers.begin(), answers.end(),
                           [&](const AnswerInput& a) { return a.question_id == q.id; });
    if (it == answers.end()) {
      // A skipped optional question adds no entry. An answer that was given must still be valid,
      // so blank text for an optional question is "bad_text".
      if (q.optional) continue;
      return unexpected("missing_answer");
    }
    const Answer& a = it->answer;
    if (!answers_type(a.kind, q.type)) return unexpected("wrong_type");
    json response;
    switch (q.type) {
      case QuestionType::kOpen: {
        std::string t(text::trim(a.text));
        if (t.empty() || count_chars(t) > kMaxAnswerText) return unexpected("bad_text");
        response = std::move(t);
        break;
      }
      case QuestionType::kRating: {
        // Scale 10 runs from 0 to 10 and the others start at 1. With scale 5, a rating of 0 is
        // refused and 1 to 5 pass.
        const int lowest = q.scale == 10 ? 0 : 1;
        if (a.rating < lowest || a.rating > q.scale) return unexpected("bad_rating");
        response = a.rating;
        break;
      }
      case QuestionType::kSingleChoice:
        if (!has_choice(q, a.text)) return unexpected("bad_choice");
        response = a.text;
        break;
      case QuestionType::kMultipleChoice: {
        if (a.choices.empty() || q.choices.empty()) return unexpected("bad_choices");
        // Each choice must be listed and must not repeat. The response keeps the order of the
        // answer, not that of the survey.
        for (size_t i = 0; i < a.choices.size(); ++i) {
          if (!has_choice(q, a.choices[i])) return unexpected("bad_choices");
          for (size_t j = 0; j < i; ++j)
            if (a.choices[j] == a.choices[i]) return unexpected("bad_choices");
        }
        response = a.choices;
        break;
      }
    }
    out.emplace_back(q.id, std::move(response));
  }
  return out;
}

// Builds a random version 4 UUID in lowercase text. A failure of the random source is returned to
// the caller, so no id is made from the zeroed buffer.
Result<std::string> new_submission_id() {
  std::array<uint8_t, 16> bytes{};
  VQ_TRY_VOID(random_fill(bytes));
  // The high half of byte 6 holds the version: 0xAB becomes 0x4B, so the third group starts with
  // 4.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 hold the variant 10: 0xFF becomes 0xBF, so the fourth group starts
  // with 8, 9, a or b.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string hex = hex_lower(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

// Holds the properties common to survey events; survey_sent_properties builds on it. Iteration
// members are left out when unset, not sent as null.
nlohmann::json survey_event_properties(const Survey& survey) {
  json p = json::object();
  p["$survey_id"] = survey.id;
  p["$survey_name"] = survey.name;
  if (survey.current_iteration) p["$survey_iteration"] = *survey.current_iteration;
  if (survey.current_iteration_start_date)
    p["$survey_iteration_start_date"] = *survey.current_iteration_start_date;
  p["$geoip_disable"] = true;
  p["$process_person_profile"] = false;
  return p;
}

// Gives each response twice: in a list that covers every question in survey order, and as a
// separate property for each answered question.
nlohmann::json survey_sent_properties(const Survey& survey, const AcceptedResponses& responses,
                                      std::string_view submission_id) {
  json p = survey_event_properties(survey);
  p["$survey_submission_id"] = submission_id;
  p["$survey_completed"] = true;
  json questions = json::array();
  for (const auto& q : survey.questions) {
    auto it =
        std::find_if(responses.begin(), responses.end(), [&](const auto& r) { return r.first == q.id; });
    // A skipped question has null as its response here. The braces form an object because each
    // inner pair begins with a string.
    questions.push_back(
        {{"id", q.id}, {"question", q.text}, {"response", it == responses.end() ? json() : it->second}});
  }
  p["$survey_questions"] = std::move(questions);
  // Loops over responses and not questions, so a skipped question gets no property of its own.
  for (const auto& [id, response] : responses) p["$survey_response_" + id] = response;
  return p;
}

}  // namespace vq::privacy
