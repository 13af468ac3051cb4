/*
 * Keeps reading totals for each user and local day in reading_days and turns them into lifetime
 * sums, a streak and a list of recent days. A finished reading enters through
 * record_reading_session, which works out the words to credit, checks the day and the length, and
 * adds to that day's row. The read side runs three queries over the same table, and the
 * serializers turn the result into JSON. Recording failures end in a diagnostic line and are not
 * returned to the caller.
 */
#include "vq/app_core/reading_stats.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "vq/app_core/prefs.h"
#include "vq/app_core/reader_formulas.h"
#include "vq/app_core/sql.h"
#include "vq/base/diag.h"
#include "vq/core/words.h"

namespace vq::app {
namespace {

uint64_t non_negative(int64_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

// The upsert keeps one row per user and day: the first reading inserts it with one session, later
// ones add to it. ON CONFLICT needs a unique key on (user_id, day).
Result<void> add_reading(sqlite3* db, std::string_view user_id, int64_t day, uint64_t words,
                         uint64_t seconds) {
  VQ_TRY(Statement st, Statement::prepare(db,
                                          "INSERT INTO reading_days (user_id, day, words, seconds, sessions) "
                                          "VALUES (?1, ?2, ?3, ?4, 1) "
                                          "ON CONFLICT(user_id, day) DO UPDATE SET "
                                          "words = words + excluded.words, "
                                          "seconds = seconds + excluded.seconds, "
                                          "sessions = sessions + 1"));
  st.bind(1, user_id);
  st.bind(2, day);
  st.bind(3, static_cast<int64_t>(words));
  st.bind(4, static_cast<int64_t>(seconds));
  return st.run();
}

}  // namespace

int64_t ClockLocalCalendar::today_day() const {
  const int64_t ms = clock_.wall_ms();
  // Rounds down for times before 1970 too: -1 ms gives (-1 - 999) / 1000 = -1, where plain
  // division would give 0 and land on the wrong side of midnight.
  std::time_t t = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) {
    // Out of the C library's range: the UTC day is the best answer left.
    return t >= 0 ? t / 86400 : (t - 86399) / 86400;
  }
  // The tm fields count years from 1900 and months from 0, hence the two offsets.
  return days_from_civil(static_cast<int64_t>(local.tm_year) + 1900, static_cast<unsigned>(local.tm_mon + 1),
                         static_cast<unsigned>(local.tm_mday));
}

// Days are whole day numbers, and today must come from the same calendar that recorded the rows.
// Any database error abandons the whole result.
Result<ReadingStats> reading_stats(sqlite3* db, std::string_view user_id, int64_t today) {
  ReadingStats stats;
  {
    // SUM over no rows is NULL, so COALESCE gives a new user zeros.
    VQ_TRY(Statement st,
           Statement::prepare(db,
                              "SELECT COALESCE(SUM(words), 0), COALESCE(SUM(seconds), 0), "
                              "COALESCE(SUM(sessions), 0) FROM reading_days WHERE user_id = ?1"));
    st.bind(1, user_id);
    VQ_TRY(bool row, st.step());
    if (row) {
      stats.words = non_negative(st.int64(0));
      stats.seconds = non_negative(st.int64(1));
      stats.sessions = non_negative(st.int64(2));
    }
  }
  {
    VQ_TRY(Statement st, Statement::prepare(db,
                                            "SELECT day FROM reading_days WHERE user_id = ?1 AND day <= ?2 "
                                            "ORDER BY day DESC"));
    st.bind(1, user_id);
    st.bind(2, today);
    VQ_TRY(bool row, st.step());
    // A streak still stands if the latest reading was yesterday, since today's may yet come. With
    // today = 100 and rows 99, 98 and 96, the count goes to 2 and stops at the gap.
    if (row && st.int64(0) >= today - 1) {
      int64_t previous = st.int64(0);
      stats.streak_days = 1;
      while (true) {
        VQ_TRY(bool more, st.step());
        if (!more) break;
        const int64_t day = st.int64(0);
        if (day != previous - 1) break;
        previous = day;
        if (stats.streak_days < std::numeric_limits<uint32_t>::max()) ++stats.streak_days;
      }
    }
  }
  const int64_t first = today - (kRecentDays - 1);
  // Every day of the window gets a zero entry first, oldest first, so days without a reading still
  // appear and day - first is a valid index below.
  for (int64_t d = first; d <= today; ++d) stats.recent.push_back(RecentDay{d, 0, 0});
  {
    VQ_TRY(Statement st, Statement::prepare(db,
                                            "SELECT day, words, seconds FROM reading_days "
                                            "WHERE user_id = ?1 AND day BETWEEN ?2 AND ?3"));
    st.bind(1, user_id);
    st.bind(2, first);
    st.bind(3, today);
    while (true) {
      VQ_TRY(bool row, st.step());
      if (!row) break;
      const int64_t day = st.int64(0);
      // Guards the index on the next line: a day outside the window would reach past the vector.
      if (day < first || day > today) continue;
      RecentDay& entry = stats.recent[static_cast<size_t>(day - first)];
      entry.words = non_negative(st.int64(1));
      entry.seconds = non_negative(st.int64(2));
    }
  }
  return stats;
}

Result<void> reset_reading_stats(sqlite3* db, std::string_view user_id) {
  VQ_TRY(Statement st, Statement::prepare(db, "DELETE FROM reading_days WHERE user_id = ?1"));
  st.bind(1, user_id);
  return st.run();
}

nlohmann::ordered_json serialize_recent_days(const std::vector<RecentDay>& days) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const RecentDay& d : days) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["day"] = d.day;
    entry["words"] = d.words;
    entry["seconds"] = d.seconds;
    list.push_back(std::move(entry));
  }
  return list;
}

nlohmann::ordered_json serialize_reading_stats(const ReadingStats& stats) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["words"] = stats.words;
  out["seconds"] = stats.seconds;
  out["sessions"] = stats.sessions;
  out["streakDays"] = stats.streak_days;
  out["recent"] = serialize_recent_days(stats.recent);
  return out;
}

// An open reading is credited by time: 90 seconds at 140 wpm gives 12600 / 60 = 210 words. A
// followed one is credited by the furthest position reached. Either way the result cannot exceed
// the words in the script or kMaxCreditedWords.
uint64_t credited_words(const FinishedReading& reading, uint32_t wpm) {
  uint64_t credit = 0;
  if (reading.kind == SessionKind::kOpen) {
    uint64_t product = 0;
    if (__builtin_mul_overflow(reading.elapsed_secs, static_cast<uint64_t>(wpm), &product)) {
      // On overflow the product saturates, and the limits at the end then bring the credit down.
      product = std::numeric_limits<uint64_t>::max();
    }
    credit = product / 60;
  } else {
    credit = reading.furthest;
  }
  // Only pieces holding a letter or digit are words: split_words drops the others.
  const uint64_t script_words = split_words(reading.script).size();
  return std::min({credit, script_words, kMaxCreditedWords});
}

void record_reading_session(const LibraryAccess& library, const FinishedReading& reading,
                            const LocalCalendar& calendar) {
  try {
    const std::optional<std::string> user = library.current_user();
    if (!user) {
      diag::write_line("stats", kRecordFailedLine);
      return;
    }
    CommandResult done = library.with_connection([&](sqlite3* db) -> CommandResult {
      uint32_t wpm = kDefaultWpm;
      // If the profile cannot be read or holds no calibrated pace, the default pace is used and
      // the reading is still recorded.
      if (auto calibrated = active_profile(db, *user); calibrated && calibrated->has_value()) {
        wpm = **calibrated;
      }
      const uint64_t words = credited_words(reading, wpm);
      const int64_t day = calendar.today_day();
      if (day > kMaxRecordedDay) return unexpected("day out of range");
      if (reading.elapsed_secs > kMaxRecordedSeconds) return unexpected("session out of range");
      // A reading that is too short is left out without a failure line, unlike the two range
      // checks above, which are reported. A length of exactly kMinRecordedSeconds is recorded.
      if (reading.elapsed_secs < kMinRecordedSeconds) return nullptr;
      VQ_TRY_VOID(add_reading(db, *user, day, words, reading.elapsed_secs));
      return nullptr;
    });
    if (!done) diag::write_line("stats", kRecordFailedLine);
  } catch (...) {
    diag::write_line("stats", kRecordFailedLine);
  }
}

}  // namespace vq::app
