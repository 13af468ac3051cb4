/*
 * Builds coach reports from small made-up rehearsals and checks the pace, the stretches, the
 * filler counts and the advice drawn from them. Each test fills a CoachInput, calls
 * build_coach_report once per case and reads the report; no state is kept between cases. The
 * inputs last about a minute, so that words and words per minute are easy to compare. The last
 * test sets off several kinds of advice together to fix their order and the start of the JSON
 * form.
 */
#include "vq/app_core/coach.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::app {
namespace {

namespace s = suggestion;

// Numbered words are all different, so an excerpt shows exactly where a passage begins.
std::string words(size_t n, const std::string& w = "w") {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? " " : "") + w + std::to_string(i);
  return out;
}

// The empty list of marks leaves the report untimed, with an average pace but no stretches.
CoachInput untimed(size_t n_words, uint32_t secs) {
  CoachInput in;
  in.duration_secs = secs;
  in.text = words(n_words);
  in.marks = "[]";
  return in;
}

// Marks every `step_ms` with `per_mark` more words each time.
std::string even_marks(uint32_t from_ms, uint32_t to_ms, uint32_t step_ms, uint32_t per_mark,
                       uint32_t words0 = 0) {
  std::vector<RehearsalMark> marks;
  uint32_t w = words0;
  // The end time is included: 0 to 25,000 in steps of 5,000 gives six marks with 0, 10, 20, 30, 40
  // and 50 words.
  for (uint32_t t = from_ms; t <= to_ms; t += step_ms, w += per_mark) marks.push_back({w, t, 0});
  return marks_to_json(marks);
}

TEST(Coach, PaceBandAndItsAdvice) {
  struct Row {
    const char* name;
    size_t n_words;
    uint32_t secs;
    std::optional<uint32_t> calibrated;
    PaceTarget target;
    std::vector<CoachSuggestion> suggestions;
  };
  // Over 60 seconds the word count is the pace itself, and both edges of the band still count as
  // steady. In the short row, 100 words in 19 seconds is over 300 a minute, far outside the band,
  // and yet brings no advice. A calibrated 200 gives a band 15 percent to each side, 170 to 230.
  const std::vector<Row> rows = {
      {"just fast", 150, 60, {}, {110, 149, false}, {s::Fast{150, 149}}},
      {"upper edge", 149, 60, {}, {110, 149, false}, {s::Steady{149}}},
      {"just slow", 109, 60, {}, {110, 149, false}, {s::Slow{109, 110}}},
      {"lower edge", 110, 60, {}, {110, 149, false}, {s::Steady{110}}},
      {"too short for advice", 100, 19, {}, {110, 149, false}, {}},
      {"calibrated band", 200, 60, 200, {170, 230, true}, {s::Steady{200}}},
      {"calibration of zero is none", 130, 60, 0, {110, 149, false}, {s::Steady{130}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CoachInput in = untimed(row.n_words, row.secs);
    in.calibrated_wpm = row.calibrated;
    CoachReport r = build_coach_report(in);
    EXPECT_EQ(r.target, row.target);
    EXPECT_EQ(r.suggestions, row.suggestions);
    EXPECT_FALSE(r.timed);
    EXPECT_FALSE(r.slowest);
    // Without a matched script only sounds such as "um" can be counted, so the count is marked as
    // partial.
    EXPECT_TRUE(r.fillers_partial);
  }
  EXPECT_EQ(build_coach_report(untimed(150, 60)).average_wpm, 150u);
}

TEST(Coach, TimedStretches) {
  struct Row {
    const char* name;
    std::string marks;
    std::optional<PaceSegment> slowest, fastest;
    bool uneven;
    bool short_advice;
  };
  // Two 20-second stretches: 99 wpm, then 150 or 147 wpm.
  auto two = [](uint32_t second_words) {
    // A mark holds words, milliseconds and script position. The first stretch closes at 20 seconds
    // with 33 words, which is 99 a minute; the second then has 50 or 49 words, which is 150 or
    // 147. One and a half times 99 is 148.5, so the two cases fall on either side of it.
    std::vector<RehearsalMark> m = {
        {0, 0, 0}, {17, 10'000, 0}, {33, 20'000, 0}, {50, 30'000, 0}, {33 + second_words, 40'000, 0}};
    return marks_to_json(m);
  };
  // Two closed stretches are needed for a comparison. The first row closes one and has 5 seconds
  // left over; in the second, a 12-second gap discards the 8 seconds before it and only 10 follow.
  // With equal stretches the first serves as both slowest and fastest.
  const std::vector<Row> rows = {
      {"one closed stretch and a short rest", even_marks(0, 25'000, 5'000, 10), {}, {}, false, true},
      {"pause drops the piece before it",
       marks_to_json({{0, 0, 0}, {10, 4'000, 0}, {20, 8'000, 0}, {30, 20'000, 0}, {40, 30'000, 0}}),
       {},
       {},
       false,
       true},
      {"99 then 150 wpm is uneven", two(50), PaceSegment{99, 0, 20, "w0 w1 w2 w3 w4 w5 w6 w7…"},
       PaceSegment{150, 20, 40, "w33 w34 w35 w36 w37 w38 w39 w40…"}, true, false},
      {"99 then 147 wpm is not", two(49), PaceSegment{99, 0, 20, "w0 w1 w2 w3 w4 w5 w6 w7…"},
       PaceSegment{147, 20, 40, "w33 w34 w35 w36 w37 w38 w39 w40…"}, false, false},
      {"equal stretches",
       marks_to_json({{0, 0, 0}, {20, 10'000, 0}, {40, 20'000, 0}, {60, 30'000, 0}, {80, 40'000, 0}}),
       PaceSegment{120, 0, 20, "w0 w1 w2 w3 w4 w5 w6 w7…"},
       PaceSegment{120, 0, 20, "w0 w1 w2 w3 w4 w5 w6 w7…"}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The 120 words reach past the last mark at word 83, so each excerpt has text to quote.
    CoachInput in = untimed(120, 45);
    in.marks = row.marks;
    CoachReport r = build_coach_report(in);
    EXPECT_TRUE(r.timed);
    EXPECT_EQ(r.slowest, row.slowest);
    EXPECT_EQ(r.fastest, row.fastest);
    // Looks for two kinds of advice by type, so pace advice from the same report does not disturb
    // the row.
    bool uneven = false, short_advice = false;
    for (const auto& sg : r.suggestions) {
      uneven |= std::holds_alternative<s::Uneven>(sg);
      short_advice |= std::holds_alternative<s::Short>(sg);
    }
    EXPECT_EQ(uneven, row.uneven);
    EXPECT_EQ(short_advice, row.short_advice);
  }
}

TEST(Coach, Fillers) {
  struct Row {
    const char* name;
    std::string text;
    ScriptStatus status;
    std::optional<std::string> script;
    std::vector<FillerCount> fillers;
    bool partial;
    bool advice;
  };
  // A word such as "like" may belong to the script, so it counts only with a matched script and
  // only beyond the times it was written: heard twice, written once, counted once. With a changed
  // script it is left out. All rows last a minute, where one filler is too few for advice.
  const std::vector<Row> rows = {
      {"sounds count without a script",
       "so um we um go um",
       ScriptStatus::kUnknown,
       {},
       {{"um", 3}},
       true,
       true},
      {"one in a minute is no advice", "so um we go", ScriptStatus::kUnknown, {}, {{"um", 1}}, true, false},
      {"phrases need coverage", "i like it like this", ScriptStatus::kChanged, {}, {}, true, false},
      {"a script word counts only beyond its readings",
       "i like it like this",
       ScriptStatus::kMatched,
       "I like it this",
       {{"like", 1}},
       false,
       false},
      {"overlapping occurrences", "mm mm mm", ScriptStatus::kUnknown, {}, {{"mm", 3}}, true, true},
      {"highest count first, ties in list order",
       "uh eh you know uh eh you know uh",
       ScriptStatus::kMatched,
       "nothing",
       {{"uh", 3}, {"eh", 2}, {"you know", 2}},
       false,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CoachInput in;
    in.duration_secs = 60;
    in.text = row.text;
    in.script = row.status;
    in.script_text = row.script;
    CoachReport r = build_coach_report(in);
    EXPECT_EQ(r.fillers, row.fillers);
    EXPECT_EQ(r.fillers_partial, row.partial);
    bool advice = false;
    for (const auto& sg : r.suggestions) advice |= std::holds_alternative<s::Fillers>(sg);
    EXPECT_EQ(advice, row.advice);
  }
}

TEST(Coach, SuggestionsComeInTheirFixedOrder) {
  // A 40-word script: read 0..9, skip 10..14, read 15..24 twice, stop before 30; "um" twice; slow.
  std::string script = words(40, "s");
  std::vector<std::string> heard;
  for (int i = 0; i < 10; ++i) heard.push_back("s" + std::to_string(i));
  // The second pass is what makes s15 to s24 a repeated passage. With the two "um" the transcript
  // has 10 + 20 + 2 = 32 words, so the pace over a minute is 32.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 15; i < 25; ++i) heard.push_back("s" + std::to_string(i));
  heard.push_back("um");
  heard.push_back("um");
  std::string text;
  for (const auto& w : heard) text += (text.empty() ? "" : " ") + w;
  CoachInput in;
  in.duration_secs = 60;
  in.text = text;
  in.marks = "[]";
  in.script = ScriptStatus::kMatched;
  in.script_text = script;
  CoachReport r = build_coach_report(in);
  std::vector<size_t> kinds;
  // index() is the position of a type in the suggestion variant, so these numbers shift when its
  // alternatives are reordered.
  for (const auto& sg : r.suggestions) kinds.push_back(sg.index());
  // skipped, unfinished, slow, fillers, repeated
  EXPECT_EQ(kinds, (std::vector<size_t>{0, 1, 3, 5, 6}));
  EXPECT_EQ(r.unfinished, (CoachPart{25, 15, 0, "s25 s26 s27 s28 s29 s30 s31 s32…"}));
  // The reading stopped after 25 of 40 words, which is 62.5 percent, cut down to 62.
  EXPECT_EQ(std::get<s::Unfinished>(r.suggestions[1]).percent, 62u);
  // The first 60 characters end right after the null for the slowest stretch, so fields behind it
  // can change without breaking this check.
  EXPECT_EQ(to_json(r).dump().substr(0, 60),
            R"({"durationSecs":60,"words":32,"averageWpm":32,"slowest":null)");
}

}  // namespace
}  // namespace vq::app
