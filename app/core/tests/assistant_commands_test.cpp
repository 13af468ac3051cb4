/*
 * Runs the assistant's commands on JSON arguments and compares their answers, as dumped JSON or as
 * an error message, with exact text. The proposal tests follow a text through splitting, comparing
 * with a proposed version and resolving the changes by a list of decisions. The fit tests check
 * the time and length estimate first as a plain function, then as a command that takes the reading
 * pace from the active profile in a database. The last test covers language detection. Because
 * answers are compared as strings, field order and number formatting count as part of the result.
 */
#include "vq/app_core/assistant_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "vq/app_core/assistant_text.h"
#include "vq/app_core/coach.h"
#include "vq/app_core/profile_schema_for_testing.h"
#include "vq/app_core/profile_store.h"
#include "vq/app_core/reader_formulas.h"

namespace vq::app {
namespace {

// Puts success and failure into one string, so that a table needs a single expected column for
// both.
std::string answer_text(const CommandResult& r) { return r ? r->dump() : "error: " + r.error().message; }

template <class F>
std::string run(F&& command, std::string_view name, const std::string& args) {
  // The parsed payload has to stay alive in this local while the command runs, because the
  // arguments are built from it.
  auto payload = json::parse(args);
  EXPECT_TRUE(payload) << args;
  return answer_text(command(CommandArgs(name, *payload)));
}

// Dumps the text as a JSON string, quotes and escapes included, so it can be pasted into arguments
// or compared with a dumped answer.
std::string quoted(const std::string& s) { return nlohmann::ordered_json(s).dump(); }

// Joins n copies with single spaces and no space at the end, so the word count is exactly n and
// words(0) is empty.
std::string words(size_t n, const std::string& word = "w") {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? word : " " + word;
  return out;
}

// The two texts are escaped here, but decisions and unit are pasted in as raw JSON: a unit must
// bring its own quotes, as in "\"word\"", and the default is a JSON null.
std::string resolve_args(const std::string& original, const std::string& proposed,
                         const std::string& decisions, const std::string& unit = "null") {
  return R"({"original":)" + quoted(original) + R"(,"proposed":)" + quoted(proposed) + R"(,"decisions":)" +
         decisions + R"(,"unit":)" + unit + "}";
}

TEST(ProposalCommands, Split) {
  struct Row {
    std::string text;
    std::string expected;
  };
  const std::string max_text(kProposalTextMaxBytes, 'x');
  // A piece holds up to 4000 words. With 4001 the space after the last word that fits stays in the
  // first piece, so joining the pieces gives back the input. The byte limit is inclusive: the
  // longest text passes and one more byte is refused.
  const Row rows[] = {
      {"", "[]"},
      {"a b\n\nc", R"(["a b\n\nc"])"},
      {words(4000), quoted(words(4000)).insert(0, "[") + "]"},
      {words(4001), "[" + quoted(words(4000) + " ") + R"(,"w"])"},
      {max_text, "[" + quoted(max_text) + "]"},
      {max_text + "x", "error: text_too_large"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 20));
    EXPECT_EQ(run(proposal_split, "proposal_split", R"({"text":)" + quoted(row.text) + "}"), row.expected);
  }
}

TEST(ProposalCommands, CompareAndResolve) {
  struct Row {
    std::string args;
    // Left empty where a row is only about resolving; the loop then skips the comparison.
    std::string compare;  // the answer of proposal_compare for the same texts and unit
    std::string resolved;
  };
  const std::string edit_max(kEditMaxBytes, 'e');
  // Each change segment takes exactly one decision, in order, and same segments take none. An edit
  // replaces the segment as typed, with no spacing added: "b " becomes "y, " and gives "a y, c",
  // while an empty edit gives "a c". The last two rows pass no decisions, yet answer with a size
  // error, so sizes are checked before the decision count.
  const Row rows[] = {
      {resolve_args("same", "same", "[]"), R"([{"kind":"same","text":"same"}])", R"("same")"},
      {resolve_args("a b c", "a x c", R"([{"kind":"accept"}])"),
       R"([{"kind":"same","text":"a "},{"kind":"change","removed":"b ","added":"x "},{"kind":"same","text":"c"}])",
       R"("a x c")"},
      {resolve_args("a b c", "a x c", R"([{"kind":"discard"}])", R"("word")"), "", R"("a b c")"},
      {resolve_args("a b c", "a x c", R"([{"kind":"edit","text":""}])"), "", R"("a c")"},
      {resolve_args("a b c", "a x c", R"([{"kind":"edit","text":"y, "}])"), "", R"("a y, c")"},
      {resolve_args("a b c", "a x c", R"([{"kind":"edit","text":")" + edit_max + R"("}])"), "",
       quoted("a " + edit_max + "c")},
      {resolve_args("a b c", "a x c", R"([{"kind":"edit","text":")" + edit_max + R"(e"}])"), "",
       "error: edit_too_long"},
      {resolve_args("a b c", "a x c", "[]"), "", "error: decision_count"},
      {resolve_args("a b c", "a x c", R"([{"kind":"discard"},{"kind":"discard"}])"), "",
       "error: decision_count"},
      {resolve_args("same", "same", R"([{"kind":"accept"}])"), "", "error: decision_count"},
      // Line mode with as many lines on both sides keeps the original's line breaks.
      {resolve_args("One.\nTwo.\n", "Uno.\n\nDos.", R"([{"kind":"accept"},{"kind":"accept"}])", R"("line")"),
       R"([{"kind":"change","removed":"One.","added":"Uno."},{"kind":"same","text":"\n"},)"
       R"({"kind":"change","removed":"Two.","added":"Dos."},{"kind":"same","text":"\n"}])",
       R"("Uno.\nDos.\n")"},
      // Blank lines at the start stay a same segment: accepting everything keeps both lines apart.
      {resolve_args("\n\nA\nB", "A\nX", R"([{"kind":"accept"}])", R"("line")"),
       R"([{"kind":"same","text":"\n\nA\n"},{"kind":"change","removed":"B","added":"X"}])", R"("\n\nA\nX")"},
      {resolve_args(words(4001), "w", "[]"), "error: too_large", "error: too_large"},
      {resolve_args(std::string(kProposalTextMaxBytes + 1, 'x'), "", "[]"), "error: text_too_large",
       "error: text_too_large"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.substr(0, 120));
    if (!row.compare.empty()) {
      EXPECT_EQ(run(proposal_compare, "proposal_compare", row.args), row.compare);
    }
    EXPECT_EQ(run(proposal_resolve, "proposal_resolve", row.args), row.resolved);
  }
}

// The segments must lose nothing: discarding all changes rebuilds the original byte for byte, and
// accepting them all rebuilds the proposal, including its punctuation and blank line.
TEST(ProposalCommands, AllDiscardGivesTheOriginalAndAllAcceptTheProposal) {
  const std::string original = "We will talk about the plan.\n\nThen about the money, and questions.";
  const std::string proposed = "We talk about the plan.\n\nThen the money. And questions!";
  auto segments =
      json::parse(run(proposal_compare, "proposal_compare", resolve_args(original, proposed, "[]")));
  ASSERT_TRUE(segments);
  size_t changes = 0;
  for (const auto& s : segments->items()) changes += s.find("kind")->string_value() == "change" ? 1 : 0;
  // With fewer than two changes the test would say little about how decisions are matched to
  // segments.
  ASSERT_GT(changes, 1u);
  const auto all = [&](const char* kind) {
    std::string list = "[";
    // The list needs one entry for each change counted above, or resolving would answer
    // decision_count.
    for (size_t i = 0; i < changes; ++i) list += std::string(i ? "," : "") + R"({"kind":")" + kind + R"("})";
    return list + "]";
  };
  EXPECT_EQ(run(proposal_resolve, "proposal_resolve", resolve_args(original, proposed, all("discard"))),
            quoted(original));
  EXPECT_EQ(run(proposal_resolve, "proposal_resolve", resolve_args(original, proposed, all("accept"))),
            quoted(proposed));
}

// This check sees only the shape of the list, not the texts, so an empty list passes and a wrong
// count is left to proposal_resolve. Extra fields are tolerated, as in the accept that carries a
// text.
TEST(ProposalCommands, DecisionsAreCheckedOneByOne) {
  struct Row {
    std::string decisions;
    std::string expected;
  };
  const Row rows[] = {
      {R"([{"kind":"accept"},{"kind":"discard"},{"kind":"edit","text":"x"}])", "ok"},
      {R"([{"kind":"accept","text":"ignored"}])", "ok"},
      {"[]", "ok"},
      {R"([{"kind":"accept"},{"kind":"keep"}])",
       "unknown variant `keep`, expected one of `accept`, `discard`, `edit`"},
      {R"([{"kind":"edit"}])", "missing field `text`"},
      {R"([{"kind":"edit","text":5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"text":"x"}])", "missing field `kind`"},
      {R"(["accept"])", "invalid type: string \"accept\", expected internally tagged enum Decision"},
      {R"({"kind":"accept"})", "invalid type: map, expected a sequence"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.decisions);
    auto v = json::parse(row.decisions);
    ASSERT_TRUE(v);
    auto checked = check_decisions(*v);
    EXPECT_EQ(checked ? "ok" : checked.error().message, row.expected);
  }
  // Reading keeps the order of the list and leaves the text empty for kinds that have none.
  auto decisions = read_decisions(*json::parse(R"([{"kind":"edit","text":"x"},{"kind":"accept"}])"));
  ASSERT_TRUE(decisions);
  EXPECT_EQ(*decisions, (std::vector<Decision>{{Decision::Kind::kEdit, "x"}, {Decision::Kind::kAccept, ""}}));
}

// Ties the estimate to the reader's own default, so the two cannot drift apart; the table below
// relies on that pace being 130.
TEST(FitEstimate, UncalibratedPaceIsTheReadingDefault) {
  auto e = fit_estimate(words(260, "palabra"), std::nullopt, std::nullopt);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->wpm, kDefaultWpm);
}

TEST(FitEstimate, Table) {
  struct Row {
    size_t words;
    std::optional<uint32_t> wpm;
    std::optional<uint32_t> target;
    std::string expected;
  };
  // Seconds are words * 60 / wpm rounded to nearest: 20000 words give 9230.8, shown as 9231, and
  // one word gives 0.46, shown as 0. Target words are seconds * wpm / 60, so 90 seconds give 195,
  // and 195 / 260 is 750 per mille. A target must lie within 30 to 14400 seconds and the ratio is
  // bounded as well: 130 / 65 = 2000 passes, 130 / 64 = 2031 does not. A pace of 0 is reported as
  // 0 but divides as 1, hence 180 seconds for 3 words.
  const Row rows[] = {
      {260,
       {},
       {},
       R"({"words":260,"wpm":130,"fromProfile":false,"currentSecs":120,"targetWords":null,"ratioPermille":null})"},
      {260,
       {},
       90,
       R"({"words":260,"wpm":130,"fromProfile":false,"currentSecs":120,"targetWords":195,"ratioPermille":750})"},
      {65,
       {},
       60,
       R"({"words":65,"wpm":130,"fromProfile":false,"currentSecs":30,"targetWords":130,"ratioPermille":2000})"},
      {64, {}, 60, "error: target"},
      {1000, {}, 30, "error: target"},
      {260, {}, 29, "error: target"},
      {260, {}, 14'401, "error: target"},
      {1000, {}, 14'400, "error: target"},  // passes the range, fails the ratio
      {5000, {}, 14'400, "error: target"},
      {20'000,
       {},
       14'400,
       R"({"words":20000,"wpm":130,"fromProfile":false,"currentSecs":9231,"targetWords":31200,"ratioPermille":1560})"},
      {300, {}, 30, "error: target"},
      {200,
       {},
       30,
       R"({"words":200,"wpm":130,"fromProfile":false,"currentSecs":92,"targetWords":65,"ratioPermille":325})"},
      {1,
       {},
       {},
       R"({"words":1,"wpm":130,"fromProfile":false,"currentSecs":0,"targetWords":null,"ratioPermille":null})"},
      {150, 150, 60,
       R"({"words":150,"wpm":150,"fromProfile":true,"currentSecs":60,"targetWords":150,"ratioPermille":1000})"},
      {3,
       0,
       {},
       R"({"words":3,"wpm":0,"fromProfile":true,"currentSecs":180,"targetWords":null,"ratioPermille":null})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.words);
    auto e = fit_estimate(words(row.words, "palabra"), row.wpm, row.target);
    EXPECT_EQ(e ? fit_estimate_json(*e).dump() : "error: " + e.error().message, row.expected);
  }
  // Punctuation alone counts as no words, so it fares like an empty text.
  EXPECT_EQ(fit_estimate("-- ... !", {}, {}).error().message, "empty");
  EXPECT_EQ(fit_estimate("", {}, {}).error().message, "empty");
  EXPECT_EQ(fit_estimate(std::string(kFitTextMaxBytes + 1, 'a'), {}, {}).error().message, "too_long");
  // The limit is inclusive and counted in bytes; a single huge word is still a valid text.
  EXPECT_TRUE(fit_estimate(std::string(kFitTextMaxBytes, 'a'), {}, {}));
}

// The library's two locks over a real in-memory profile database.
class FitPlanTest : public ::testing::Test {
 protected:
  LibraryAccess access() {
    LibraryAccess a;
    // Captures the fixture, not a copy of the user, so a test can reset user_ and see the effect
    // in the next call.
    a.current_user = [this] { return user_; };
    a.with_connection = [this](const std::function<CommandResult(sqlite3*)>& step) -> CommandResult {
      // Returns before step is called, the way a failed lock keeps the command away from the
      // database.
      if (poisoned_) return Error(ErrorCode::kPoisoned, "poisoned lock: another task failed inside");
      return step(db_.get());
    };
    return a;
  }
  std::string plan(const std::string& args) {
    auto payload = json::parse(args);
    EXPECT_TRUE(payload) << args;
    return answer_text(assistant_fit_plan(access(), CommandArgs("assistant_fit_plan", *payload)));
  }
  // Adds a profile for the same user that plan() asks as, then makes it the active one. A null
  // calibration stands for a profile whose pace was never measured.
  void activate(std::optional<Calibration> calibration) {
    ProfileData d = default_profiles()[0];
    d.calibration = calibration;
    Prefs p;
    p.active_profile = create_profile(db_.get(), "u1", "Stage", d, clock_).value();
    ASSERT_TRUE(store_prefs(db_.get(), "u1", p));
  }

  std::optional<std::string> user_ = "u1";
  bool poisoned_ = false;
  SqlitePtr db_ = open_profile_database_for_testing();
  ManualClock clock_;
};

// Goes through three states in order: no prefs stored, an active profile without calibration, and
// one with it. The first two use the default pace and report fromProfile false. At 156 words a
// minute, 260 words take 100 seconds and 90 seconds hold 234 words, which is 900 per mille.
TEST_F(FitPlanTest, ReadsThePaceOfTheActiveProfile) {
  const std::string text = R"({"text":)" + quoted(words(260)) + R"(,"targetSecs":90})";
  EXPECT_EQ(
      plan(text),
      R"({"words":260,"wpm":130,"fromProfile":false,"currentSecs":120,"targetWords":195,"ratioPermille":750})");
  activate(std::nullopt);
  EXPECT_EQ(
      plan(R"({"text":"one two"})"),
      R"({"words":2,"wpm":130,"fromProfile":false,"currentSecs":1,"targetWords":null,"ratioPermille":null})");
  activate(Calibration{156, -40.0f});
  EXPECT_EQ(
      plan(text),
      R"({"words":260,"wpm":156,"fromProfile":true,"currentSecs":100,"targetWords":234,"ratioPermille":900})");
  // Edits the stored JSON directly to point at a profile id the test did not set up. The command
  // must fail instead of falling back to the default pace.
  exec_for_testing(db_.get(), "UPDATE prefs SET data = json_set(data, '$.activeProfile', 404)");
  EXPECT_EQ(plan(text), "error: failed");
}

TEST_F(FitPlanTest, FailureOrder) {
  const std::string huge = R"({"text":)" + quoted(std::string(kFitTextMaxBytes + 1, 'a')) + "}";
  EXPECT_EQ(plan(huge), "error: too_long");
  // A target of 5 seconds is out of range too, yet the answer is empty: the text is judged before
  // the target.
  EXPECT_EQ(plan(R"({"text":"  ","targetSecs":5})"), "error: empty");
  EXPECT_EQ(plan(R"({"text":"x","targetSecs":-1})"),
            "error: invalid args `targetSecs` for command `assistant_fit_plan`: invalid value: integer `-1`, "
            "expected "
            "u32");
  poisoned_ = true;
  EXPECT_EQ(plan(R"({"text":"x"})"), "error: failed");
  // The lock stays poisoned and the user is now gone as well. Texts that gave too_long or could
  // give empty before now answer failed, so access to the library is settled before the text is
  // examined.
  user_.reset();
  EXPECT_EQ(plan(huge), "error: failed");
  EXPECT_EQ(plan(R"({"text":""})"), "error: failed");
}

TEST(AssistantLanguage, Table) {
  struct Row {
    std::string text;
    std::string expected;
  };
  // Grows in steps of ten bytes until it is just over the limit; the last row then cuts the same
  // text to exactly the limit.
  std::string spanish;
  while (spanish.size() <= kFitTextMaxBytes) spanish += "de la que ";
  // A text over the limit gives null, not an error, although its words are as clearly Spanish as
  // those of the shortened one.
  const Row rows[] = {
      {"", "null"},
      {"Hoy es el día", R"("es")"},
      {"This is the day", R"("en")"},
      {"Y the", "null"},
      {spanish, "null"},
      {spanish.substr(0, kFitTextMaxBytes), R"("es")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 20));
    EXPECT_EQ(run(assistant_language, "assistant_language", R"({"text":)" + quoted(row.text) + "}"),
              row.expected);
  }
}

}  // namespace
}  // namespace vq::app
