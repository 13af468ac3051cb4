#pragma once
// The rehearsal store: the rows of `rehearsals` and `rehearsal_consent` of one user. Recording is
// on unless the user switched it off; each user keeps at most their 100 newest rehearsals.
// Every operation runs on its caller's thread with the library's connection lock held by the
// caller. Failures: "invalid id", "rehearsal not found", "duration out of range", "marks out of
// range", "transcript too long", "database error ({})".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq/app_core/rehearsal_format.h"
#include "vq/base/clock.h"
#include "vq/base/result.h"

struct sqlite3;

namespace vq::app {

inline constexpr std::string_view kInvalidId = "invalid id";
inline constexpr std::string_view kRehearsalNotFound = "rehearsal not found";
inline constexpr uint32_t kRehearsalMaxDurationSecs = 86'400;
inline constexpr size_t kRehearsalMaxTextBytes = 1'000'000;
inline constexpr int kRehearsalsKept = 100;

// The stored script a followed reading matched word for word.
struct ScriptLink {
  int64_t script_id = 0;
  std::string script_hash;  // 64 lower-case hex digits
  bool operator==(const ScriptLink&) const = default;
};

// SHA-256 of the words joined by single spaces, in lower-case hex.
std::string script_hash(const std::vector<std::string>& words);

// The new id, or none when there are no words or recording is off (then nothing is checked).
Result<std::optional<int64_t>> save_rehearsal(sqlite3* db, std::string_view user_id,
                                              const std::vector<std::string>& transcript,
                                              const std::vector<RehearsalMark>& marks, uint32_t duration_secs,
                                              const std::optional<ScriptLink>& link,
                                              const Clock& clock = system_clock());
Result<bool> rehearsal_enabled(sqlite3* db, std::string_view user_id);
Result<void> set_rehearsal_enabled(sqlite3* db, std::string_view user_id, bool enabled);
Result<std::vector<RehearsalSummary>> list_rehearsals(sqlite3* db, std::string_view user_id);
Result<RehearsalDetail> get_rehearsal(sqlite3* db, std::string_view user_id, int64_t id);
Result<std::vector<ReadingCount>> rehearsal_counts(sqlite3* db, std::string_view user_id);
Result<void> delete_rehearsal(sqlite3* db, std::string_view user_id, int64_t id);
Result<uint64_t> delete_all_rehearsals(sqlite3* db, std::string_view user_id);

// The columns the coach analysis reads; "rehearsal not found" when the user has no such row.
struct RehearsalRow {
  uint32_t duration_secs = 0;
  std::string text;
  std::string marks;
  std::optional<int64_t> script_id;
  std::optional<std::string> script_hash;
};
Result<RehearsalRow> read_rehearsal_row(sqlite3* db, std::string_view user_id, int64_t id);

// Id and creation time of the user's rehearsals of one script, id descending.
Result<std::vector<std::pair<int64_t, int64_t>>> script_rehearsal_ids(sqlite3* db, std::string_view user_id,
                                                                      int64_t script_id);

}  // namespace vq::app
