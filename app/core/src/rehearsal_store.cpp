/*
 * Stores finished rehearsals and the user's on/off switch for keeping them, using SQL on a
 * connection the caller supplies. save_rehearsal consults the switch, checks the limits, inserts
 * the row and then trims the user's older ones. The read functions pass columns through checked
 * readers, so damaged values mostly surface as database errors. Every query is limited to the
 * given user, which makes another user's rehearsal look as if it did not exist.
 */
#include "vq/app_core/rehearsal_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "vq/app_core/sql.h"
#include "vq/core/encoding.h"

namespace vq::app {

namespace {

// A stored value that does not fit its field is a database failure ("database error (0)"), never
// a silent 0.
Result<int64_t> stored_integer(const Statement& stmt, int column) {
  // Checks the stored type first, because SQLite columns can hold other types and would convert
  // text or NULL to a number when asked for an integer.
  if (!stmt.is_integer(column)) return database_error_other();
  return stmt.int64(column);
}
Result<uint32_t> stored_u32(const Statement& stmt, int column) {
  VQ_TRY(int64_t v, stored_integer(stmt, column));
  // The range is checked while the value is still 64 bits wide; narrowing first would wrap
  // 4294967296 to 0.
  if (v < 0 || v > std::numeric_limits<uint32_t>::max()) return database_error_other();
  return static_cast<uint32_t>(v);
}
Result<uint64_t> stored_u64(const Statement& stmt, int column) {
  VQ_TRY(int64_t v, stored_integer(stmt, column));
  if (v < 0) return database_error_other();
  return static_cast<uint64_t>(v);
}
Result<std::string> stored_text(const Statement& stmt, int column) {
  auto text = stmt.strict_text(column);
  if (!text) return database_error_other();
  return std::move(*text);
}

// Reads by position: the query must select id, created_at, duration_secs and words as its first
// four columns, in that order. The list and the detail queries both depend on this.
Result<RehearsalSummary> read_summary(const Statement& stmt) {
  VQ_TRY(int64_t id, stored_integer(stmt, 0));
  VQ_TRY(int64_t created_at, stored_integer(stmt, 1));
  VQ_TRY(uint32_t duration, stored_u32(stmt, 2));
  // A negative count is a damaged row, not a broken list: it reads as no words.
  VQ_TRY(int64_t words, stored_integer(stmt, 3));
  return RehearsalSummary{id, created_at, duration, static_cast<uint64_t>(std::max<int64_t>(words, 0))};
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

Error invalid_id() { return Error(ErrorCode::kInvalidInput, std::string(kInvalidId)); }
Error not_found() { return Error(ErrorCode::kNotFound, std::string(kRehearsalNotFound)); }

}  // namespace

// Hashes the words joined by single spaces, so the script's original spacing and line breaks play
// no part, while any change in a word or in the order gives another hash. Changing the joining
// rule would stop stored hashes from matching.
std::string script_hash(const std::vector<std::string>& words) { return sha256_hex(join_words(words)); }

Result<bool> rehearsal_enabled(sqlite3* db, std::string_view user_id) {
  VQ_TRY(auto stmt, Statement::prepare(db, "SELECT enabled FROM rehearsal_consent WHERE user_id = ?1"));
  stmt.bind(1, user_id);
  VQ_TRY(bool row, stmt.step());
  // A user who has never set the switch has no row, and that counts as on.
  if (!row) return true;
  return stmt.int64(0) != 0;
}

Result<void> set_rehearsal_enabled(sqlite3* db, std::string_view user_id, bool enabled) {
  VQ_TRY(auto stmt, Statement::prepare(db,
                                       "INSERT INTO rehearsal_consent (user_id, enabled) VALUES (?1, ?2) "
                                       "ON CONFLICT(user_id) DO UPDATE SET enabled = excluded.enabled"));
  stmt.bind(1, user_id);
  stmt.bind(2, int64_t{enabled ? 1 : 0});
  return stmt.run();
}

// Returns the new row's id, or an empty optional when there is nothing to save or saving is
// switched off. Those two cases are not errors, so callers must tell them apart from a failed
// Result.
Result<std::optional<int64_t>> save_rehearsal(sqlite3* db, std::string_view user_id,
                                              const std::vector<std::string>& transcript,
                                              const std::vector<RehearsalMark>& marks, uint32_t duration_secs,
                                              const std::optional<ScriptLink>& link, const Clock& clock) {
  if (transcript.empty()) return std::optional<int64_t>();
  VQ_TRY(bool enabled, rehearsal_enabled(db, user_id));
  // Comes before the limit checks, so with saving off even an oversized recording is passed over
  // quietly.
  if (!enabled) return std::optional<int64_t>();
  if (duration_secs > kRehearsalMaxDurationSecs)
    return unexpected(ErrorCode::kInvalidInput, "duration out of range");
  // There can be at most one mark for each word of the transcript.
  if (marks.size() > transcript.size()) return unexpected(ErrorCode::kInvalidInput, "marks out of range");
  std::string text = join_words(transcript);
  // The limit is in bytes of the joined text, spaces included, not in characters or words.
  if (text.size() > kRehearsalMaxTextBytes)
    return unexpected(ErrorCode::kInvalidInput, "transcript too long");

  VQ_TRY(auto insert,
         Statement::prepare(db,
                            "INSERT INTO rehearsals (user_id, created_at, duration_secs, words, text, marks, "
                            "script_id, script_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  insert.bind(1, user_id);
  insert.bind(2, clock.unix_seconds());
  insert.bind(3, int64_t{duration_secs});
  insert.bind(4, static_cast<int64_t>(transcript.size()));
  insert.bind(5, std::string_view(text));
  // Kept in a named local, like text above, so the view bound next remains valid until the
  // statement has run.
  std::string marks_text = marks_to_json(marks);
  insert.bind(6, std::string_view(marks_text));
  // Without a link the two parameters stay unbound, which SQLite stores as NULL; rehearsal_counts
  // leaves such rows out.
  if (link) {
    insert.bind(7, link->script_id);
    insert.bind(8, std::string_view(link->script_hash));
  }
  VQ_TRY_VOID(insert.run());
  // Read straight after the insert, since any later insert on this connection would change the
  // value.
  int64_t id = last_insert_rowid(db);

  // Keeps the kRehearsalsKept highest ids of this user and deletes the rest. It goes by id and not
  // by created_at, so a clock set back does not make a new rehearsal look old.
  VQ_TRY(auto prune,
         Statement::prepare(db,
                            "DELETE FROM rehearsals WHERE user_id = ?1 AND id NOT IN "
                            "(SELECT id FROM rehearsals WHERE user_id = ?1 ORDER BY id DESC LIMIT ?2)"));
  prune.bind(1, user_id);
  prune.bind(2, int64_t{kRehearsalsKept});
  VQ_TRY_VOID(prune.run());
  return std::optional<int64_t>(id);
}

// Newest first by id. One unreadable row fails the whole list instead of being left out.
Result<std::vector<RehearsalSummary>> list_rehearsals(sqlite3* db, std::string_view user_id) {
  VQ_TRY(auto stmt, Statement::prepare(db,
                                       "SELECT id, created_at, duration_secs, words FROM rehearsals "
                                       "WHERE user_id = ?1 ORDER BY id DESC"));
  stmt.bind(1, user_id);
  std::vector<RehearsalSummary> out;
  for (;;) {
    VQ_TRY(bool row, stmt.step());
    if (!row) break;
    VQ_TRY(RehearsalSummary summary, read_summary(stmt));
    out.push_back(summary);
  }
  return out;
}

// The detail adds the transcript to the summary's columns. Ids below 1 are refused as invalid
// input before any query, while an unknown id is not found.
Result<RehearsalDetail> get_rehearsal(sqlite3* db, std::string_view user_id, int64_t id) {
  if (id < 1) return invalid_id();
  VQ_TRY(auto stmt, Statement::prepare(db,
                                       "SELECT id, created_at, duration_secs, words, text FROM rehearsals "
                                       "WHERE id = ?1 AND user_id = ?2"));
  stmt.bind(1, id);
  stmt.bind(2, user_id);
  VQ_TRY(bool row, stmt.step());
  if (!row) return not_found();
  RehearsalDetail d;
  VQ_TRY(d.summary, read_summary(stmt));
  VQ_TRY(d.text, stored_text(stmt, 4));
  return d;
}

// Gives one entry for each script that has rehearsals, with their number and the latest time; a
// script without any does not appear. The entries have no promised order, as the query sets none.
Result<std::vector<ReadingCount>> rehearsal_counts(sqlite3* db, std::string_view user_id) {
  VQ_TRY(auto stmt, Statement::prepare(db,
                                       "SELECT script_id, COUNT(*), MAX(created_at) FROM rehearsals "
                                       "WHERE user_id = ?1 AND script_id IS NOT NULL GROUP BY script_id"));
  stmt.bind(1, user_id);
  std::vector<ReadingCount> out;
  for (;;) {
    VQ_TRY(bool row, stmt.step());
    if (!row) break;
    VQ_TRY(uint64_t count, stored_u64(stmt, 1));
    out.push_back({stmt.int64(0), count, stmt.int64(2)});
  }
  return out;
}

Result<void> delete_rehearsal(sqlite3* db, std::string_view user_id, int64_t id) {
  if (id < 1) return invalid_id();
  VQ_TRY(auto stmt, Statement::prepare(db, "DELETE FROM rehearsals WHERE id = ?1 AND user_id = ?2"));
  stmt.bind(1, id);
  stmt.bind(2, user_id);
  VQ_TRY_VOID(stmt.run());
  // A DELETE that matches nothing still succeeds in SQL, so the row count is what reveals a wrong
  // id. It must be read before another statement changes rows on this connection.
  if (changes(db) == 0) return not_found();
  return ok();
}

Result<uint64_t> delete_all_rehearsals(sqlite3* db, std::string_view user_id) {
  VQ_TRY(auto stmt, Statement::prepare(db, "DELETE FROM rehearsals WHERE user_id = ?1"));
  stmt.bind(1, user_id);
  VQ_TRY_VOID(stmt.run());
  return static_cast<uint64_t>(changes(db));
}

// Supplies the raw material for an analysis. Duration and text are required and fail the read when
// damaged, whereas the marks and the script link are optional.
Result<RehearsalRow> read_rehearsal_row(sqlite3* db, std::string_view user_id, int64_t id) {
  VQ_TRY(auto stmt,
         Statement::prepare(db,
                            "SELECT duration_secs, text, marks, script_id, script_hash FROM rehearsals "
                            "WHERE id = ?1 AND user_id = ?2"));
  stmt.bind(1, id);
  stmt.bind(2, user_id);
  VQ_TRY(bool row, stmt.step());
  if (!row) return not_found();
  RehearsalRow r;
  VQ_TRY(r.duration_secs, stored_u32(stmt, 0));
  VQ_TRY(r.text, stored_text(stmt, 1));
  // Marks that are missing or not readable as text do not fail the read; judging them is left to
  // whoever parses the field.
  r.marks = stmt.strict_text(2).value_or("");
  // NULL is not an integer, so a rehearsal saved without a link leaves script_id unset.
  if (stmt.is_integer(3)) r.script_id = stmt.int64(3);
  r.script_hash = stmt.strict_text(4);
  return r;
}

// Returns pairs of id and creation time, newest first. All rows are collected before returning, so
// the caller can run further queries on the same connection while going through them.
Result<std::vector<std::pair<int64_t, int64_t>>> script_rehearsal_ids(sqlite3* db, std::string_view user_id,
                                                                      int64_t script_id) {
  VQ_TRY(auto stmt,
         Statement::prepare(db,
                            "SELECT id, created_at FROM rehearsals WHERE user_id = ?1 AND script_id = ?2 "
                            "ORDER BY id DESC"));
  stmt.bind(1, user_id);
  stmt.bind(2, script_id);
  std::vector<std::pair<int64_t, int64_t>> out;
  for (;;) {
    VQ_TRY(bool row, stmt.step());
    if (!row) break;
    out.emplace_back(stmt.int64(0), stmt.int64(1));
  }
  return out;
}

}  // namespace vq::app
