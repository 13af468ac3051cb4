#pragma once
// Reading statistics: per user and per local calendar day, the words read, the seconds read and
// the number of readings, in the table reading_days. A finished reading is added when the reader
// closes; the page reads totals, the current streak and the last 14 days, and can wipe them.
// The store functions run on the caller's thread while it holds the library's connection lock.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "vq/app_core/profile_commands.h"
#include "vq/app_core/reader_state.h"
#include "vq/base/clock.h"
#include "vq/base/result.h"
#include "vq/core/civil_date.h"

struct sqlite3;

namespace vq::app {

inline constexpr std::string_view kRecordFailedLine = "could not record the session";
inline constexpr uint64_t kMaxCreditedWords = 1'000'000;
inline constexpr uint64_t kMinRecordedSeconds = 5;
inline constexpr uint64_t kMaxRecordedSeconds = 86'400;
inline constexpr int64_t kMaxRecordedDay = 100'000;
inline constexpr int64_t kRecentDays = 14;

// Today's local calendar date as a day number. Any thread.
class LocalCalendar {
 public:
  virtual ~LocalCalendar() = default;
  virtual int64_t today_day() const = 0;
};

// The local date of the clock's wall time, through localtime_r (the time zone of TZ or the system).
class ClockLocalCalendar final : public LocalCalendar {
 public:
  explicit ClockLocalCalendar(const Clock& clock) : clock_(clock) {}
  int64_t today_day() const override;

 private:
  const Clock& clock_;
};

struct RecentDay {
  int64_t day = 0;
  uint64_t words = 0;
  uint64_t seconds = 0;

  bool operator==(const RecentDay&) const = default;
};

struct ReadingStats {
  uint64_t words = 0;
  uint64_t seconds = 0;
  uint64_t sessions = 0;
  uint32_t streak_days = 0;
  std::vector<RecentDay> recent;  // today - 13 .. today, oldest first

  bool operator==(const ReadingStats&) const = default;
};

// Totals over all the user's rows (rows dated after today included), the streak ending today or
// yesterday, and the 14 recent days; "database error ({})".
Result<ReadingStats> reading_stats(sqlite3* db, std::string_view user_id, int64_t today);

// Deletes every row of the user; "database error ({})".
Result<void> reset_reading_stats(sqlite3* db, std::string_view user_id);

// [{"day", "words", "seconds"}, ...].
nlohmann::ordered_json serialize_recent_days(const std::vector<RecentDay>& days);
// {"words", "seconds", "sessions", "streakDays", "recent"}.
nlohmann::ordered_json serialize_reading_stats(const ReadingStats& stats);

// A reading as reader_close hands it over.
struct FinishedReading {
  SessionKind kind = SessionKind::kOpen;
  uint64_t elapsed_secs = 0;
  uint64_t furthest = 0;  // Following only
  std::string_view script;
};

// Words credited to a reading at `wpm`: elapsed x wpm / 60 for a scrolling reading (saturating),
// the furthest position for a followed one; at most the script's words and 1,000,000.
uint64_t credited_words(const FinishedReading& reading, uint32_t wpm);

// Adds the reading to today's row of the signed-in user. Never fails the caller: no user, a broken
// lock, a day or duration out of range and database failures only write
// "[stats] could not record the session". Readings under 5 seconds are not recorded.
void record_reading_session(const LibraryAccess& library, const FinishedReading& reading,
                            const LocalCalendar& calendar);

}  // namespace vq::app
