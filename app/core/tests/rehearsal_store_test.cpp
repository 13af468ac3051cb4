/*
 * Checks how rehearsals are saved, listed, read, deleted and analysed, and how their marks and
 * script hashes are written as text. The fixture gives each test its own in-memory database and a
 * clock that moves only when told to. Rows are first written through the save helper; some tests
 * then damage them with plain SQL to see how the readers react. The link saved with a rehearsal, a
 * script id and a hash of its words, is what the counts and the analysis work from later.
 */
#include "vq/app_core/rehearsal_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "vq/app_core/coach.h"
#include "vq/app_core/rehearsal_format.h"
#include "vq/app_core/rehearsal_schema_for_testing.h"
#include "vq/core/words.h"

namespace vq::app {
namespace {

class RehearsalStore : public ::testing::Test {
 protected:
  // The result has two layers: an error means the save was refused, while a success without an id
  // means there was nothing to store. Callers therefore unwrap a stored id with two asterisks.
  Result<std::optional<int64_t>> save(const std::string& user, std::vector<std::string> words,
                                      std::vector<RehearsalMark> marks = {}, uint32_t secs = 30,
                                      std::optional<ScriptLink> link = {}) {
    return save_rehearsal(db_.get(), user, words, marks, secs, link, clock_);
  }
  SqlitePtr db_ = open_rehearsal_database_for_testing();
  // Milliseconds; the store keeps whole seconds, so a record saved now shows createdAt 1750000000.
  ManualClock clock_{1'750'000'000'000};
};

TEST_F(RehearsalStore, LimitsOfASavedRecord) {
  struct Row {
    const char* name;
    size_t n_words;
    size_t n_marks;
    uint32_t secs;
    size_t word_bytes;
    std::optional<std::string> error;  // none: stored
  };
  // The limits are inclusive: 86,400 s is stored and 86,401 is refused, and 2 words allow 2 marks
  // but not 3.
  const std::vector<Row> rows = {
      {"longest duration", 2, 0, 86'400, 1, {}},
      {"one second more", 2, 0, 86'401, 1, "duration out of range"},
      {"as many marks as words", 2, 2, 10, 1, {}},
      {"one mark more", 2, 3, 10, 1, "marks out of range"},
      // 2 words of 499,999 bytes and a space: exactly 1,000,000 bytes.
      {"text at its limit", 2, 0, 10, 499'999, {}},
      {"one byte more", 2, 0, 10, 500'000, "transcript too long"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> words(row.n_words, std::string(row.word_bytes, 'a'));
    auto r = save("u1", words, std::vector<RehearsalMark>(row.n_marks), row.secs);
    if (row.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, *row.error);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_TRUE(r->has_value());
    }
  }
}

TEST_F(RehearsalStore, NothingToStoreIsNoError) {
  // The duration is over the limit, but with no words the save ends before limits are checked, so
  // this is a success without an id.
  auto none = save("u1", {}, {}, 100'000);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // A user who has never set the switch counts as enabled.
  EXPECT_EQ(rehearsal_enabled(db_.get(), "u1").value(), true);
  ASSERT_TRUE(save("u1", {"kept"}));
  ASSERT_TRUE(set_rehearsal_enabled(db_.get(), "u1", false));
  EXPECT_EQ(rehearsal_enabled(db_.get(), "u1").value(), false);
  // Off: nothing stored and no limit is checked.
  auto off = save("u1", {"a"}, {}, 100'000);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->has_value());
  // Switching off stops new records but keeps those already stored.
  EXPECT_EQ(list_rehearsals(db_.get(), "u1")->size(), 1u);
  ASSERT_TRUE(set_rehearsal_enabled(db_.get(), "u1", true));
  EXPECT_EQ(rehearsal_enabled(db_.get(), "u1").value(), true);
}

TEST_F(RehearsalStore, KeepsTheHundredNewestPerUser) {
  ASSERT_TRUE(save("other", {"x"}));
  int64_t first = 0;
  // The clock stands still, so all 101 records carry the same time and only their ids tell which
  // is newest. The save after the hundredth pushes out the first one.
  for (int i = 0; i < 101; ++i) {
    auto id = save("u1", {"w"});
    ASSERT_TRUE(id);
    if (i == 0) first = **id;
  }
  auto list = list_rehearsals(db_.get(), "u1");
  ASSERT_EQ(list->size(), 100u);
  EXPECT_GT(list->back().id, first);
  EXPECT_GT(list->front().id, list->back().id);
  // The limit is counted per user, so the older record of another user survives.
  EXPECT_EQ(list_rehearsals(db_.get(), "other")->size(), 1u);
}

TEST_F(RehearsalStore, ReadAndDeleteSeeOnlyTheUsersRows) {
  auto mine = save("u1", {"hola", "mundo"}, {{2, 900, 2}}, 12, ScriptLink{7, std::string(64, 'a')});
  auto theirs = save("u2", {"x"});
  ASSERT_TRUE(mine && theirs);
  auto detail = get_rehearsal(db_.get(), "u1", **mine);
  ASSERT_TRUE(detail);
  EXPECT_EQ(to_json(*detail).dump(),
            R"({"id":1,"createdAt":1750000000,"durationSecs":12,"words":2,"text":"hola mundo"})");
  auto row = read_rehearsal_row(db_.get(), "u1", **mine);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->marks, "[[2,900,2]]");
  EXPECT_EQ(row->script_id, 7);

  struct Row {
    int64_t id;
    const char* error;
  };
  // Another user's id gets the same answer as one that does not exist, while zero and negative ids
  // are refused as invalid.
  for (Row r : {Row{**theirs, "rehearsal not found"}, Row{0, "invalid id"}, Row{-3, "invalid id"}}) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(get_rehearsal(db_.get(), "u1", r.id).error().message, r.error);
    EXPECT_EQ(delete_rehearsal(db_.get(), "u1", r.id).error().message, r.error);
  }
  EXPECT_TRUE(delete_rehearsal(db_.get(), "u1", **mine));
  // Zero proves that the single delete worked; the 1 on the next line proves that neither delete
  // touched the other user's row.
  EXPECT_EQ(delete_all_rehearsals(db_.get(), "u1").value(), 0u);
  EXPECT_EQ(delete_all_rehearsals(db_.get(), "u2").value(), 1u);
}

TEST_F(RehearsalStore, AStoredValueOutsideItsFieldIsADatabaseError) {
  struct Row {
    const char* change;
    bool list_reads_it;  // the list reads the summary fields only
    bool row_reads_it;   // the analysis row reads duration and text
  };
  // SQLite columns accept values of other types, so a row can hold text or a blob where a number
  // or text is expected. 4294967296 is one more than 32 unsigned bits can hold. Each reader fails
  // only on the columns it reads: a bad word count breaks the list but not the analysis row, and a
  // blob as text does the reverse. The detail reads them all.
  for (const Row& row : {Row{"duration_secs = 4294967296", true, true}, Row{"duration_secs = -1", true, true},
                         Row{"duration_secs = 'long'", true, true}, Row{"words = 'many'", true, false},
                         Row{"text = x'41'", false, true}}) {
    SCOPED_TRACE(row.change);
    auto id = save("u1", {"hola"});
    ASSERT_TRUE(id && *id);
    // Plain SQL goes around the checks made on saving. The update has no WHERE, so it relies on
    // the table holding just this one record.
    ASSERT_EQ(sqlite3_exec(db_.get(), (std::string("UPDATE rehearsals SET ") + row.change).c_str(), nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // Generic because the three readers return results of different types.
    const auto message = [](const auto& result) {
      return result ? std::string("ok") : result.error().message;
    };
    EXPECT_EQ(message(list_rehearsals(db_.get(), "u1")), row.list_reads_it ? "database error (0)" : "ok");
    EXPECT_EQ(message(get_rehearsal(db_.get(), "u1", **id)), "database error (0)");
    EXPECT_EQ(message(read_rehearsal_row(db_.get(), "u1", **id)),
              row.row_reads_it ? "database error (0)" : "ok");
    // A damaged row left behind would make the readers fail in the next round too.
    ASSERT_TRUE(delete_all_rehearsals(db_.get(), "u1"));
  }
}

TEST_F(RehearsalStore, ANegativeStoredWordCountReadsAsZero) {
  auto id = save("u1", {"hola", "mundo"});
  ASSERT_TRUE(id && *id);
  ASSERT_EQ(sqlite3_exec(db_.get(), "UPDATE rehearsals SET words = -5", nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto list = list_rehearsals(db_.get(), "u1");
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 1u);
  // Unlike a negative duration, which is an error, a negative word count is read as 0 and the
  // record stays readable.
  EXPECT_EQ(list->front().words, 0u);
  auto detail = get_rehearsal(db_.get(), "u1", **id);
  ASSERT_TRUE(detail) << detail.error().message;
  EXPECT_EQ(detail->summary.words, 0u);
}

TEST_F(RehearsalStore, CountsPerLinkedScript) {
  ScriptLink link{5, std::string(64, 'b')};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(save("u1", {"w"}, {}, 1, link));
    // Moved on after each save, so the three records lie at 1750000000, ...001 and ...002, and the
    // last of these is the expected lastAt.
    clock_.set_wall_ms(clock_.wall_ms() + 1000);
  }
  // This unlinked record is the newest, at ...003, but it must add no entry and leave lastAt
  // alone.
  ASSERT_TRUE(save("u1", {"w"}));
  auto counts = rehearsal_counts(db_.get(), "u1");
  ASSERT_EQ(counts->size(), 1u);
  EXPECT_EQ(to_json((*counts)[0]).dump(), R"({"scriptId":5,"count":3,"lastAt":1750000002})");
}

TEST(RehearsalFormat, MarksText) {
  std::vector<RehearsalMark> marks = {{3, 1200, 3}, {9, 3400, 10}};
  EXPECT_EQ(marks_to_json(marks), "[[3,1200,3],[9,3400,10]]");
  EXPECT_EQ(marks_to_json({}), "[]");
  EXPECT_EQ(parse_marks(" \n[[3,1200,3],\t[9, 3400 ,10]] \r\n"), marks);
  // An empty list is a valid parse with no marks, which differs from the failed parse of an empty
  // text below.
  EXPECT_EQ(parse_marks("[]"), std::vector<RehearsalMark>{});
  // Each mark needs exactly three unsigned 32-bit integers in strict JSON form, so a fraction, a
  // sign, a leading zero or anything after the closing bracket fails the whole text.
  for (const char* bad : {"", "[", "[[1,2]]", "[[1,2,3,4]]", "[[1,2,-3]]", "[[1,2,4294967296]]",
                          "[[1,2,3.0]]", "[[1,2,3]] x", "{}", "[[01,2,3]]", "[[1,2,3],]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_marks(bad));
  }
  EXPECT_EQ(parse_marks("[[4294967295,0,0]]")->front().words, 4294967295u);
}

TEST(RehearsalFormat, ScriptHashIgnoresCaseAndPunctuation) {
  EXPECT_EQ(script_hash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(script_hash(split_words("Hola, MUNDO")), script_hash(split_words("hola mundo!")));
  EXPECT_NE(script_hash(split_words("hola mundo")), script_hash(split_words("hola mundos")));
}

TEST(RehearsalFormat, ShortSuggestionHasOnlyItsKind) {
  EXPECT_EQ(to_json(CoachSuggestion{suggestion::Short{}}).dump(), R"({"kind":"short"})");
  EXPECT_EQ(to_json(CoachSuggestion{suggestion::Uneven{4, 30}}).dump(),
            R"({"kind":"uneven","slow":4,"fast":30})");
}

TEST_F(RehearsalStore, AnalysisReportsTheScriptStatus) {
  const std::string text = "uno dos tres";
  // The link stores the hash of the script's words at the time of the rehearsal; the analysis
  // compares it with the hash of the text loaded now.
  ScriptLink link{3, script_hash(split_words(text))};
  auto linked = save("u1", {"uno", "dos", "tres"}, {}, 30, link);
  auto unlinked = save("u1", {"uno"});
  ASSERT_TRUE(linked && unlinked);
  struct Row {
    const char* name;
    int64_t id;
    ScriptTextLoader loader;
    ScriptStatus status;
  };
  // A loader that fails does not fail the analysis: the script is reported as missing. The
  // unlinked record passes with an empty loader, since there is no script to load.
  const std::vector<Row> rows = {
      {"same words", **linked, [&](int64_t) -> Result<std::string> { return "Uno, DOS tres."; },
       ScriptStatus::kMatched},
      {"edited", **linked, [&](int64_t) -> Result<std::string> { return "uno dos"; }, ScriptStatus::kChanged},
      {"deleted", **linked, [&](int64_t) -> Result<std::string> { return Error("script not found"); },
       ScriptStatus::kMissing},
      {"never linked", **unlinked, {}, ScriptStatus::kUnknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto report = analyse_rehearsal(db_.get(), "u1", row.id, row.loader);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->script, row.status);
  }
  EXPECT_EQ(analyse_rehearsal(db_.get(), "u2", **linked, {}).error().message, "rehearsal not found");
  // The id is checked before the database is touched, so even a null connection gives this answer.
  EXPECT_EQ(analyse_rehearsal(nullptr, "u1", 0, {}).error().message, "invalid id");
}

}  // namespace
}  // namespace vq::app
