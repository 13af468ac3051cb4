/*
 * Follows a survey from its JSON definition to the event that reports its answers, checking each
 * stage against fixed results. offered_survey and read_surveys pick an acceptable definition,
 * read_answers checks the shape of the answers, validate_answers checks them against the survey,
 * and survey_sent_properties builds the event from the responses. Refused answers are told apart
 * by short codes carried as the error message. Output is compared as dumped text, so key order
 * counts as well as content.
 */
#include "vq/core/privacy/surveys.h"

#include <gtest/gtest.h>

#include <functional>

namespace vq::privacy {
namespace {

using nlohmann::json;

// This survey must stay acceptable, so that a refused case can be blamed on its one change. Every
// call parses a new value, which leaves callers free to modify it.
json base_survey() {
  return json::parse(
      R"({"id":"s1","name":" Quick poll ","type":"api","start_date":"2026-01-01","end_date":null,
    "questions":[{"id":"q1","type":"open","question":"Why?"}]})");
}

// n counts units, not bytes: 500 copies of a four-byte character make 2000 bytes. That is how the
// tests show that length limits count characters.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

struct AcceptCase {
  const char* what;
  std::function<void(json&)> change;
  bool accepted;
};

TEST(SurveyDefinitions, AcceptanceRules) {
  // The explicit json& return type matters: without it the lambda would return a copy, and changes
  // made through q would be lost.
  auto q = [](json& s) -> json& { return s["questions"][0]; };
  // The returned lambda is stored and runs after rating has returned, so it must capture scale by
  // value.
  auto rating = [q](int scale) {
    return [q, scale](json& s) {
      q(s)["type"] = "rating";
      q(s)["scale"] = scale;
    };
  };
  // Turns the question into a single choice with distinct texts, c0, c1 and so on, so that the
  // count is what decides the case.
  auto choices = [q](size_t n) {
    return [q, n](json& s) {
      q(s)["type"] = "single_choice";
      q(s)["choices"] = json::array();
      for (size_t i = 0; i < n; ++i) q(s)["choices"].push_back("c" + std::to_string(i));
    };
  };
  // Some neighbouring rows differ in ways easily missed. start_date must be text but may be empty,
  // while an empty end_date refuses the survey and null does not. A null hasOpenChoice is fine, a
  // null optional is not. Text is trimmed before it is counted: 500 letters with a space at either
  // end are 502 characters and still pass. 4294967295 is the largest u32, so one more is refused.
  const std::vector<AcceptCase> cases = {
      {"the base survey", [](json&) {}, true},
      {"type API in capitals", [](json& s) { s["type"] = "API"; }, false},
      {"start_date null", [](json& s) { s["start_date"] = nullptr; }, false},
      {"start_date absent", [](json& s) { s.erase("start_date"); }, false},
      {"start_date empty", [](json& s) { s["start_date"] = ""; }, true},
      {"end_date empty", [](json& s) { s["end_date"] = ""; }, false},
      {"id of 64 characters", [](json& s) { s["id"] = std::string(64, 'a'); }, true},
      {"id of 65 characters", [](json& s) { s["id"] = std::string(65, 'a'); }, false},
      {"empty id", [](json& s) { s["id"] = ""; }, false},
      {"id with a full stop", [](json& s) { s["id"] = "a.b"; }, false},
      {"id with an accented letter", [](json& s) { s["id"] = "caf\u00e9"; }, false},
      {"ten questions",
       [](json& s) {
         // The ten questions are copies that share the id "q1", so this row also shows that
         // repeated question ids do not refuse a survey.
         s["questions"] = json::array();
         for (int i = 0; i < 10; ++i) s["questions"].push_back(base_survey()["questions"][0]);
       },
       true},
      {"eleven questions",
       [](json& s) {
         s["questions"] = json::array();
         for (int i = 0; i < 11; ++i) s["questions"].push_back(base_survey()["questions"][0]);
       },
       false},
      {"no questions key", [](json& s) { s.erase("questions"); }, false},
      {"empty questions", [](json& s) { s["questions"] = json::array(); }, false},
      {"questions null (unreadable)", [](json& s) { s["questions"] = nullptr; }, false},
      {"question with a bad id", [q](json& s) { q(s)["id"] = "q 1"; }, false},
      {"question without id", [q](json& s) { q(s).erase("id"); }, false},
      {"unknown question type", [q](json& s) { q(s)["type"] = "Open"; }, false},
      {"blank question text", [q](json& s) { q(s)["question"] = " \t "; }, false},
      {"rating 2", rating(2), true},
      {"rating 3", rating(3), true},
      {"rating 5", rating(5), true},
      {"rating 7", rating(7), true},
      {"rating 10", rating(10), true},
      {"rating 0", rating(0), false},
      {"rating 1", rating(1), false},
      {"rating 4", rating(4), false},
      {"rating 6", rating(6), false},
      {"rating 11", rating(11), false},
      {"rating 300", rating(300), false},
      {"rating -1", rating(-1), false},
      {"rating 5.0",
       [q](json& s) {
         // Stored as a floating point number, so it is refused although the integer 5 is an
         // allowed scale.
         q(s)["type"] = "rating";
         q(s)["scale"] = 5.0;
       },
       false},
      {"rating without scale", [q](json& s) { q(s)["type"] = "rating"; }, false},
      {"open choice true",
       [choices, q](json& s) {
         // choices(2) has to run first, because it sets the type and replaces the choice list; the
         // field under test is added afterwards.
         choices(2)(s);
         q(s)["hasOpenChoice"] = true;
       },
       false},
      {"open choice false",
       [choices, q](json& s) {
         choices(2)(s);
         q(s)["hasOpenChoice"] = false;
       },
       true},
      {"open choice null",
       [choices, q](json& s) {
         choices(2)(s);
         q(s)["hasOpenChoice"] = nullptr;
       },
       true},
      {"20 choices", choices(20), true},
      {"21 choices", choices(21), false},
      {"a blank choice",
       [choices, q](json& s) {
         // One blank entry refuses the whole survey; it is not dropped from the list.
         choices(2)(s);
         q(s)["choices"][1] = "   ";
       },
       false},
      {"a choice that is not text",
       [choices, q](json& s) {
         choices(2)(s);
         q(s)["choices"][1] = 3;
       },
       false},
      {"choices missing", [q](json& s) { q(s)["type"] = "multiple_choice"; }, false},
      {"text of 500", [q](json& s) { q(s)["question"] = " " + std::string(500, 'x') + " "; }, true},
      {"text of 501", [q](json& s) { q(s)["question"] = std::string(501, 'x'); }, false},
      {"text of 500 four-byte characters", [q](json& s) { q(s)["question"] = repeat("\U0001F600", 500); },
       true},
      {"description of 501", [q](json& s) { q(s)["description"] = std::string(501, 'd'); }, false},
      {"optional null", [q](json& s) { q(s)["optional"] = nullptr; }, false},
      {"name of 501", [](json& s) { s["name"] = std::string(501, 'n'); }, false},
      {"name missing", [](json& s) { s.erase("name"); }, false},
      {"iteration 1.0", [](json& s) { s["current_iteration"] = 1.0; }, false},
      {"iteration above u32", [](json& s) { s["current_iteration"] = 4294967296ULL; }, false},
      {"iteration at u32 max", [](json& s) { s["current_iteration"] = 4294967295ULL; }, true},
  };
  for (const auto& c : cases) {
    // A new base for each case keeps one change from leaking into the next.
    json s = base_survey();
    c.change(s);
    EXPECT_EQ(read_surveys(json::array({s})).has_value(), c.accepted) << c.what;
  }
}

TEST(SurveyDefinitions, ScanOrderAndLimit) {
  json refused = base_survey();
  refused["type"] = "popover";
  json good = base_survey();
  json second = base_survey();
  second["id"] = "s2";
  json list = json::array();
  // The refused entries use up the limit: with 50 of them in front, the good survey at index 50 is
  // out of reach. The limit counts elements looked at, not surveys accepted.
  for (int i = 0; i < 50; ++i) list.push_back(refused);
  list.push_back(good);
  EXPECT_FALSE(read_surveys(list).has_value()) << "the 51st element is never looked at";
  // An element that is not an object is passed over like a refused survey and does not end the
  // scan. Of the two acceptable surveys the earlier one is returned.
  auto first = read_surveys(json::array({"scalar", refused, good, second}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "s1");
  EXPECT_FALSE(offered_survey(json::object()).has_value());
  EXPECT_FALSE(offered_survey(json::parse(R"({"surveys":null})")).has_value());
}

// If the earlier "type" counted, the survey would be refused as a popover. The start_date "x"
// shows that no date format is demanded, and the blank name that a name must be present but may
// trim to nothing.
TEST(SurveyDefinitions, LastDuplicateKeyCountsAndJsonForm) {
  // The reply's own text: the later "type" wins over the earlier one.
  auto doc = json::parse(R"({"surveys":[{"id":"s1","name":"  ","type":"popover","type":"api","start_date":"x",
    "current_iteration":3,"questions":[
      {"id":"r","type":"rating","question":" Rate ","scale":10,"description":"  ","optional":true},
      {"id":"c","type":"multiple_choice","question":"Pick","choices":[" a ","b"],"description":" why "}]}]})");
  auto s = offered_survey(doc);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->current_iteration, 3u);
  // The survey's type, start date and iteration are left out of this form. Texts are trimmed, a
  // blank description becomes null, and absent fields get defaults: optional is false and the
  // scale labels are empty.
  EXPECT_EQ(
      survey_json(*s).dump(),
      R"({"id":"s1","name":"","questions":[)"
      R"({"id":"r","text":"Rate","description":null,"optional":true,"type":"rating","scale":10,"lowerLabel":"","upperLabel":""},)"
      R"({"id":"c","text":"Pick","description":"why","optional":false,"type":"multiple_choice","choices":["a","b"]}]})");
}

// "open" and "r5" are required and the other three optional, which the validation cases rely on.
// The text must remain a survey that offered_survey accepts, since the result is dereferenced
// directly.
Survey answer_survey() {
  auto doc = json::parse(R"({"surveys":[{"id":"s","name":"S","type":"api","start_date":"x","questions":[
    {"id":"open","type":"open","question":"Say"},
    {"id":"r5","type":"rating","question":"Five","scale":5},
    {"id":"r10","type":"rating","question":"Ten","scale":10,"optional":true},
    {"id":"one","type":"single_choice","question":"One","choices":["Yes","No"],"optional":true},
    {"id":"many","type":"multiple_choice","question":"Many","choices":["a","b","c"],"optional":true}]}]})");
  return *offered_survey(doc);
}

// The answers go through the strict parser, written vq::json because plain json means the nlohmann
// type here. ASSERT macros cannot be used in a function that returns a value, so a reader refusal
// is recorded with EXPECT and an empty list is returned.
std::vector<AnswerInput> answers_of(const char* text) {
  auto v = vq::json::parse(text);
  EXPECT_TRUE(v);
  auto answers = read_answers(*v);
  EXPECT_TRUE(answers) << text;
  return answers ? *answers : std::vector<AnswerInput>{};
}

TEST(SurveyAnswers, ValidationTable) {
  const Survey survey = answer_survey();
  const std::string ok_open = R"({"questionId":"open","answer":{"type":"text","value":" hi "}})";
  const std::string ok_r5 = R"({"questionId":"r5","answer":{"type":"rating","value":3}})";
  struct Case {
    std::string answers;
    const char* expected;  // empty: accepted
  };
  // Puts valid answers to both required questions before the extra one, so an error can come only
  // from the extra.
  auto with = [&](const std::string& extra) {
    return "[" + ok_open + "," + ok_r5 + (extra.empty() ? "" : "," + extra) + "]";
  };
  // Several rows hold two faults and so fix which is reported. A repeated "open" gives
  // duplicate_answer although its first text is empty, and a lone wrong-typed answer to r5 gives
  // missing_answer because "open" comes earlier in the survey. The five-point scale starts at 1,
  // while the ten-point scale also takes 0. Choices must match exactly, including case and spaces,
  // but several choices may come in any order.
  const std::vector<Case> cases = {
      {with(""), ""},
      {R"([{"questionId":"open","answer":{"type":"text","value":""}},)" + ok_open + "]", "duplicate_answer"},
      {R"([{"questionId":"nope","answer":{"type":"text","value":"x"}}])", "unknown_question"},
      {"[" + ok_r5 + "]", "missing_answer"},
      {R"([{"questionId":"r5","answer":{"type":"text","value":"x"}}])", "missing_answer"},
      {R"([{"questionId":"open","answer":{"type":"rating","value":1}},)" + ok_r5 + "]", "wrong_type"},
      {R"([{"questionId":"open","answer":{"type":"text","value":" \t\n\u00a0"}},)" + ok_r5 + "]", "bad_text"},
      {R"([{"questionId":"open","answer":{"type":"text","value":")" + std::string(2000, 'x') + R"("}},)" +
           ok_r5 + "]",
       ""},
      {R"([{"questionId":"open","answer":{"type":"text","value":")" + std::string(2001, 'x') + R"("}},)" +
           ok_r5 + "]",
       "bad_text"},
      {R"([{"questionId":"open","answer":{"type":"text","value":")" + repeat("\U0001F600", 2000) + R"("}},)" +
           ok_r5 + "]",
       ""},
      {"[" + ok_open + R"(,{"questionId":"r5","answer":{"type":"rating","value":0}}])", "bad_rating"},
      {"[" + ok_open + R"(,{"questionId":"r5","answer":{"type":"rating","value":6}}])", "bad_rating"},
      {"[" + ok_open + R"(,{"questionId":"r5","answer":{"type":"rating","value":5}}])", ""},
      {with(R"({"questionId":"r10","answer":{"type":"rating","value":0}})"), ""},
      {with(R"({"questionId":"r10","answer":{"type":"rating","value":10}})"), ""},
      {with(R"({"questionId":"one","answer":{"type":"choice","value":"yes"}})"), "bad_choice"},
      {with(R"({"questionId":"one","answer":{"type":"choice","value":"Yes "}})"), "bad_choice"},
      {with(R"({"questionId":"one","answer":["choice","Yes"]})"), ""},
      {with(R"({"questionId":"many","answer":{"type":"choices","value":["a","a"]}})"), "bad_choices"},
      {with(R"({"questionId":"many","answer":{"type":"choices","value":[]}})"), "bad_choices"},
      {with(R"({"questionId":"many","answer":{"type":"choices","value":["c","a"]}})"), ""},
      {with(R"(["many",{"type":"choices","value":["d"]}])"), "bad_choices"},
  };
  for (const auto& c : cases) {
    auto result = validate_answers(survey, answers_of(c.answers.c_str()));
    // An unexpected success is turned into the word "accepted", so that a failing row prints what
    // happened beside the expected code.
    if (*c.expected == '\0')
      EXPECT_TRUE(result) << c.answers << " -> " << (result ? "" : result.error().message);
    else
      EXPECT_EQ(result ? std::string("accepted") : result.error().message, c.expected) << c.answers;
  }
  // Swapped: the first question answered with the wrong type comes before the missing one.
  EXPECT_EQ(validate_answers(survey,
                             answers_of(R"([{"questionId":"open","answer":{"type":"choice","value":"x"}}])"))
                .error()
                .message,
            "wrong_type");
}

// These are refused without a survey at hand. A rating of 256 already fails here, whereas 6 on a
// five-point scale gets through the reader and is refused by validate_answers.
TEST(SurveyAnswers, MalformedInputIsRefusedByTheReader) {
  for (const char* text :
       {R"({"questionId":"a"})", R"([1])", R"([{"questionId":"a","answer":{"type":"rating","value":256}}])",
        R"([{"questionId":"a","answer":{"type":"stars","value":1}}])",
        R"([{"questionId":"a","questionId":"b","answer":{"type":"text","value":"x"}}])", R"([["a"]])"}) {
    auto v = vq::json::parse(text);
    // The text itself must parse, even with the repeated questionId, so that the refusal comes
    // from read_answers.
    ASSERT_TRUE(v);
    EXPECT_FALSE(read_answers(*v)) << text;
  }
}

TEST(SurveyEvents, SubmissionIdAndProperties) {
  // One id could pass by luck, since 4 of the 16 hex digits are allowed at position 19; twenty
  // make that unlikely. The digit 4 at position 14 and one of 8, 9, a or b at position 19 mark a
  // version 4 UUID.
  for (int i = 0; i < 20; ++i) {
    auto id = new_submission_id();
    ASSERT_TRUE(id);
    ASSERT_EQ(id->size(), 36u);
    EXPECT_EQ((*id)[14], '4');
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos) << *id;
    EXPECT_EQ(*id, [&] {
      std::string s = *id;
      for (auto& c : s) c = static_cast<char>(std::tolower(c));
      return s;
    }());
  }
  Survey s = answer_survey();
  s.current_iteration = 2;
  // The answers are given in reverse on purpose: the event must list them in the survey's order,
  // "open" before "r5".
  auto responses =
      validate_answers(s, answers_of(R"([{"questionId":"r5","answer":{"type":"rating","value":4}},
      {"questionId":"open","answer":{"type":"text","value":" ok "}}])"));
  ASSERT_TRUE(responses);
  auto p = survey_sent_properties(s, *responses, "id-1");
  // Unanswered questions stay in the question list with a null response but get no
  // `$survey_response_` key of their own. The text answer appears trimmed, as "ok".
  EXPECT_EQ(
      p.dump(),
      R"({"$geoip_disable":true,"$process_person_profile":false,"$survey_completed":true,"$survey_id":"s",)"
      R"("$survey_iteration":2,"$survey_name":"S","$survey_questions":[)"
      R"({"id":"open","question":"Say","response":"ok"},{"id":"r5","question":"Five","response":4},)"
      R"({"id":"r10","question":"Ten","response":null},{"id":"one","question":"One","response":null},)"
      R"({"id":"many","question":"Many","response":null}],"$survey_response_open":"ok","$survey_response_r5":4,)"
      R"("$survey_submission_id":"id-1"})");
  // With the iteration number cleared its key disappears instead of being written as null, and the
  // start date appears under a key of its own.
  s.current_iteration.reset();
  s.current_iteration_start_date = "2026-02-01";
  EXPECT_EQ(survey_event_properties(s).dump(),
            R"({"$geoip_disable":true,"$process_person_profile":false,"$survey_id":"s",)"
            R"("$survey_iteration_start_date":"2026-02-01","$survey_name":"S"})");
}

}  // namespace
}  // namespace vq::privacy
