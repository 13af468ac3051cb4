/*
 * Checks the daily reading statistics, from a finished session to the row it adds to and on to the
 * totals, streak and recent days read back. Tests either insert rows in reading_days directly and
 * read the statistics, or record sessions through the library's locks and compare the table's rows
 * as text. Recording reports its failures on stderr, so those tests capture that stream. Days are
 * whole numbers counted from 1970-01-01.
 */
#include "vq/app_core/reading_stats.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "vq/app_core/library_schema.h"
#include "vq/app_core/profile_schema_for_testing.h"
#include "vq/app_core/profile_store.h"
#include "vq/app_core/reading_stats_for_testing.h"
#include "vq/core/guarded.h"

namespace vq::app {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The library's two locks over one in-memory database holding the profile and statistics tables.
class StatsLibrary {
 public:
  StatsLibrary() { EXPECT_TRUE(ensure_reading_days(db_)); }
  LibraryAccess access() { return library_access_for_testing(store_, user_); }
  sqlite3* db() { return db_; }
  std::optional<std::string> user_ = "u1";
  // Must be declared before db_, whose initializer takes the pointer out of this store; members
  // are initialized in the order of their declaration.
  Guarded<SqlitePtr> store_{open_profile_database_for_testing()};

 private:
  // The lock is held only while this pointer is fetched. Tests then use the connection directly,
  // which leaves the lock free for record_reading_session.
  sqlite3* db_ = store_.lock().value()->get();
};

// One item per row, as user:day:words:seconds:sessions, sorted by user and day so that the text is
// stable. group_concat over no rows is NULL, and an empty table is compared as an empty string.
std::string rows_of(sqlite3* db) {
  return query_text_for_testing(
             db,
             "SELECT group_concat(user_id || ':' || day || ':' || words || ':' || seconds || ':' "
             "|| sessions, ' ') FROM (SELECT * FROM reading_days ORDER BY user_id, day)")
      .value_or("");
}

std::string script_of(size_t n_words) {
  std::string s;
  for (size_t i = 0; i < n_words; ++i) s += "word ";
  return s;
}

TEST(DaysFromCivilTest, KnownDates) {
  struct Row {
    int64_t y;
    unsigned m, d;
    int64_t expected;
  };
  // The rows cover the epoch, the leap day of a century year with the day after it, and dates
  // before 1970, which count downwards: 1969-12-31 is -1.
  const Row rows[] = {{1970, 1, 1, 0},    {2000, 3, 1, 11017},   {2000, 2, 29, 11016},
                      {1969, 12, 31, -1}, {2026, 12, 15, 20802}, {1600, 3, 1, -135080}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.y) + "-" + std::to_string(row.m) + "-" + std::to_string(row.d));
    EXPECT_EQ(days_from_civil(row.y, row.m, row.d), row.expected);
  }
}

TEST(ClockLocalCalendarTest, DayChangesAtLocalMidnight) {
  const char* old_tz = std::getenv("TZ");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old_tz ? old_tz : "";
  // In a POSIX TZ value the sign is what must be added to local time to reach UTC, so a minus lies
  // to the east.
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  tzset();
  // 2026-12-15 21:59:59 UTC is 23:59:59 local; one second later it is the 16th locally.
  ManualClock clock((days_from_civil(2026, 12, 15) * 86400 + 21 * 3600 + 59 * 60 + 59) * 1000);
  ClockLocalCalendar calendar(clock);
  EXPECT_EQ(calendar.today_day(), days_from_civil(2026, 12, 15));
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(calendar.today_day(), days_from_civil(2026, 12, 16));
  // The zone belongs to the whole process, so it is put back for the tests that follow. An unset
  // variable is unset again rather than left empty.
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(ReadingStatsTest, StreakCountsBackFromTodayOrYesterday) {
  struct Row {
    const char* name;
    std::vector<int64_t> days_back;  // offsets from today; negative ones lie in the future
    uint32_t streak;
  };
  // A streak may start yesterday, so that a day not yet read on does not break it. With rows 1, 2
  // and 4 days back it counts days 19999 and 19998, then stops at the gap on 19997: 2.
  const Row rows[] = {
      {"nothing", {}, 0},
      {"yesterday, 2 and 4 days ago", {1, 2, 4}, 2},
      {"today and yesterday", {0, 1}, 2},
      {"only two days ago", {2}, 0},
      {"a future row is ignored", {-3, 0}, 1},
      {"unbroken week", {0, 1, 2, 3, 4, 5, 6}, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StatsLibrary lib;
    const int64_t today = 20000;
    for (int64_t back : row.days_back) {
      exec_for_testing(lib.db(), "INSERT INTO reading_days VALUES ('u1', " + std::to_string(today - back) +
                                     ", 10, 60, 1)");
    }
    // Another user's row for today must not count; if it did, the case without rows would give a
    // streak of 1.
    exec_for_testing(lib.db(),
                     "INSERT INTO reading_days VALUES ('u2', " + std::to_string(today) + ", 5, 5, 1)");
    auto stats = reading_stats(lib.db(), "u1", today);
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ(stats->streak_days, row.streak);
  }
}

TEST(ReadingStatsTest, TotalsIncludeEveryRowRecentCoversFourteenDays) {
  StatsLibrary lib;
  const int64_t T = 20000;
  // The 14 recent days run from 19987 to 20000, so 19986 lies just before them and 20003 after
  // them. Both still count in the totals.
  exec_for_testing(lib.db(),
                   "INSERT INTO reading_days VALUES ('u1', 20000, 100, 60, 2), ('u1', 19987, 7, 8, 1), "
                   "('u1', 19986, 1000, 1000, 1), ('u1', 20003, 3, 4, 1), ('u1', 19999, -5, -6, 1)");
  auto stats = reading_stats(lib.db(), "u1", T);
  ASSERT_TRUE(stats);
  // The sum takes the stored values as they are, the negative one included: 100 + 7 + 1000 + 3 - 5
  // = 1105. Only the recent list turns negatives into 0.
  EXPECT_EQ(stats->words, 1105u);
  EXPECT_EQ(stats->seconds, 1066u);
  EXPECT_EQ(stats->sessions, 6u);
  ASSERT_EQ(stats->recent.size(), 14u);
  EXPECT_EQ(stats->recent.front(), (RecentDay{19987, 7, 8}));
  EXPECT_EQ(stats->recent[12], (RecentDay{19999, 0, 0}));  // negative counts read as 0
  EXPECT_EQ(stats->recent.back(), (RecentDay{20000, 100, 60}));

  auto empty = reading_stats(lib.db(), "nobody", T);
  ASSERT_TRUE(empty);
  const std::string json = serialize_reading_stats(*empty).dump();
  EXPECT_EQ(
      json.substr(0, 96),
      R"({"words":0,"seconds":0,"sessions":0,"streakDays":0,"recent":[{"day":19987,"words":0,"seconds":0})");
  EXPECT_EQ(empty->recent.size(), 14u);

  ASSERT_TRUE(reset_reading_stats(lib.db(), "u1"));
  // After a reset the user's statistics equal those of a user who never had a row.
  EXPECT_EQ(*reading_stats(lib.db(), "u1", T), *empty);

  exec_for_testing(lib.db(), "DROP TABLE reading_days");
  // A missing table must come back as an error and not as empty statistics.
  auto broken = reading_stats(lib.db(), "u1", T);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "database error (23)");
}

TEST(RecordReadingSessionTest, MinimumCapsAndRanges) {
  struct Row {
    const char* name;
    SessionKind kind;
    uint64_t secs;
    uint64_t furthest;
    size_t script_words;
    int64_t day;
    std::string rows;  // reading_days afterwards
    bool logged;
  };
  // An open reading is credited by time, rounded down and limited by the script's word count: 5 s
  // at 130 words a minute is 10.83, so 10. A followed reading is credited with the furthest
  // position under the same limit. A session that is too short is dropped silently, while a value
  // out of range is dropped with a log line.
  const Row rows[] = {
      {"4 s is not recorded", SessionKind::kOpen, 4, 0, 100, 20000, "", false},
      {"5 s is recorded", SessionKind::kOpen, 5, 0, 100, 20000, "u1:20000:10:5:1", false},
      {"limited by the script", SessionKind::kOpen, 600, 0, 1000, 20000, "u1:20000:1000:600:1", false},
      {"credited at 130 wpm", SessionKind::kOpen, 600, 0, 2000, 20000, "u1:20000:1300:600:1", false},
      {"followed credits furthest", SessionKind::kFollowing, 60, 42, 2000, 20000, "u1:20000:42:60:1", false},
      {"followed limited by the script", SessionKind::kFollowing, 60, 5000, 300, 20000, "u1:20000:300:60:1",
       false},
      {"exactly a day", SessionKind::kOpen, 86400, 0, 10, 20000, "u1:20000:10:86400:1", false},
      {"over a day", SessionKind::kOpen, 86401, 0, 10, 20000, "", true},
      {"day out of range", SessionKind::kOpen, 60, 0, 10, 100001, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StatsLibrary lib;
    FixedCalendar calendar;
    calendar.day = row.day;
    const std::string script = script_of(row.script_words);
    CaptureStderr();
    record_reading_session(lib.access(), {row.kind, row.secs, row.furthest, script}, calendar);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(rows_of(lib.db()), row.rows);
    EXPECT_EQ(err, row.logged ? "[stats] could not record the session\n" : "");
  }
}

TEST(RecordReadingSessionTest, SameDayAddsUpAndCalibratedSpeedIsUsed) {
  StatsLibrary lib;
  FixedCalendar calendar;
  const std::string script = script_of(5000) + " — , ";  // punctuation alone is no word
  record_reading_session(lib.access(), {SessionKind::kOpen, 60, 0, script}, calendar);
  record_reading_session(lib.access(), {SessionKind::kOpen, 120, 0, script}, calendar);
  // Both sessions share one row: 130 words for 60 s and 260 for 120 s make 390 words, 180 s and 2
  // sessions.
  EXPECT_EQ(rows_of(lib.db()), "u1:20000:390:180:2");

  ProfileData data = default_profiles()[0];
  data.calibration = Calibration{200, -50};
  auto id = create_profile(lib.db(), "u1", "Calibrated", data);
  ASSERT_TRUE(id) << id.error().message;
  Prefs prefs;
  // The speed comes from the active profile's calibration, so the next 60 s earn 200 words instead
  // of 130.
  prefs.active_profile = *id;
  ASSERT_TRUE(store_prefs(lib.db(), "u1", prefs));
  calendar.day = 20001;
  record_reading_session(lib.access(), {SessionKind::kOpen, 60, 0, script}, calendar);
  EXPECT_EQ(rows_of(lib.db()), "u1:20000:390:180:2 u1:20001:200:60:1");

  // Seconds times speed would not fit in 64 bits here, yet the credit must still end at the
  // script's 5000 words.
  EXPECT_EQ(credited_words({SessionKind::kOpen, UINT64_MAX, 0, script}, 130), 5000u);
  // A followed reading ignores its seconds, and its credit stops at 1,000,000 words even when the
  // script is longer.
  EXPECT_EQ(credited_words({SessionKind::kFollowing, 0, UINT64_MAX, script_of(1'000'001)}, 130), 1'000'000u);
}

TEST(RecordReadingSessionTest, NoUserBrokenLockAndDatabaseFailureOnlyLog) {
  // A new library for each round keeps the faults apart: no signed-in user, a poisoned lock, a
  // dropped table. In each case the call returns normally and leaves the same single line.
  for (int fault = 0; fault < 3; ++fault) {
    SCOPED_TRACE(fault);
    StatsLibrary lib;
    FixedCalendar calendar;
    if (fault == 0) lib.user_.reset();
    if (fault == 1) lib.store_.poison_for_testing();
    if (fault == 2) exec_for_testing(lib.db(), "DROP TABLE reading_days");
    CaptureStderr();
    record_reading_session(lib.access(), {SessionKind::kOpen, 60, 0, "a b c"}, calendar);
    EXPECT_EQ(GetCapturedStderr(), "[stats] could not record the session\n");
  }
}

}  // namespace
}  // namespace vq::app
