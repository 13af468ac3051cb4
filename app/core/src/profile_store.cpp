/*
 * Keeps each user's named profiles as SQLite rows whose data column holds the settings as text.
 * Lookups, updates and deletes match both the profile id and the user id, so another user's id
 * looks like a missing profile. Names and data are validated before they are written, and rows are
 * parsed again when read. Seeding and duplicating go through create_profile and so obey the same
 * checks. Operations that need several writes to succeed together run inside a savepoint.
 */
#include "vq/app_core/profile_store.h"

#include "vq/app_core/prefs.h"
#include "vq/app_core/reader_state.h"
#include "vq/app_core/script_index.h"
#include "vq/app_core/sql.h"
#include "vq/core/text_rules.h"

namespace vq::app {
namespace {

Error profile_not_found() { return Error(ErrorCode::kNotFound, "profile not found"); }

// These values must satisfy validate_profile, because seed_profiles stores them through
// create_profile; a default outside the allowed ranges would make seeding fail.
ProfileData default_profile(ReaderMode mode, uint32_t width, uint32_t height, uint32_t font_px,
                            uint32_t countdown_secs) {
  ProfileData d;
  d.reader.mode = mode;
  // With no monitor chosen, reader_window_position uses the primary one.
  d.reader.monitor = std::nullopt;
  d.reader.width = width;
  d.reader.height = height;
  d.reader.font_px = font_px;
  d.reader.color = "#f5f5f7";
  d.reader.line_width_pct = 100;
  d.reader.highlight_line = true;
  d.reader.scroll_mode = ScrollMode::kHybrid;
  d.reader.line_start = LineStart::kBelow;
  d.reader.speed_px_s = 60;
  d.reader.countdown_secs = countdown_secs;
  d.reader.timer_mode = TimerMode::kElapsed;
  d.reader.timer_limit_min = 5;
  d.reader.pause_on_hover = true;
  d.reader.hide_from_capture = true;
  d.voice = VoiceSettings{};
  d.shortcuts = default_shortcuts();
  return d;
}

// The rows of one statement as stored profiles; a data column that does not hold a readable
// record fails the whole read.
Result<StoredProfile> row_profile(Statement& stmt, int64_t id, int name_col, int data_col) {
  // The statement must already stand on a row. The column numbers are parameters because
  // get_profile selects name and data as 0 and 1, while list_profiles has the id in front and uses
  // 1 and 2.
  auto name = stmt.strict_text(name_col);
  if (!name) return database_error_other();
  auto data = stmt.strict_text(data_col);
  // Unusable data is reported as an invalid stored profile, whereas an unusable name above is a
  // database error.
  if (!data) return Error(ErrorCode::kInvalidInput, std::string(kStoredProfileInvalid));
  return read_stored_profile(id, std::move(*name), *data);
}

Result<int64_t> count_profiles(sqlite3* db, std::string_view user_id) {
  VQ_TRY(auto stmt, Statement::prepare(db, "SELECT COUNT(*) FROM profiles WHERE user_id = ?1"));
  stmt.bind(1, user_id);
  VQ_TRY(bool row, stmt.step());
  return row ? stmt.int64(0) : 0;
}

}  // namespace

// The order matters: seed_profiles pairs each entry with the name at the same index. The first two
// are strips that differ in font size and countdown (28 and 3, then 36 and 5), and the third is
// floating.
std::array<ProfileData, 3> default_profiles() {
  constexpr ReaderWindowSize strip = kStripWindowSize;
  constexpr ReaderWindowSize floating = kFloatingWindowSize;
  return {default_profile(ReaderMode::kStrip, strip.width, strip.height, 28, 3),
          default_profile(ReaderMode::kStrip, strip.width, strip.height, 36, 5),
          default_profile(ReaderMode::kFloating, floating.width, floating.height, 32, 3)};
}

Result<StoredProfile> get_profile(sqlite3* db, std::string_view user_id, int64_t id) {
  VQ_TRY(auto stmt, Statement::prepare(db, "SELECT name, data FROM profiles WHERE id = ?1 AND user_id = ?2"));
  stmt.bind(1, id);
  stmt.bind(2, user_id);
  VQ_TRY(bool row, stmt.step());
  // The same answer covers an id that does not exist and one that belongs to another user.
  if (!row) return profile_not_found();
  return row_profile(stmt, id, 0, 1);
}

Result<std::vector<StoredProfile>> list_profiles(sqlite3* db, std::string_view user_id) {
  VQ_TRY(auto stmt,
         Statement::prepare(db, "SELECT id, name, data FROM profiles WHERE user_id = ?1 ORDER BY id"));
  stmt.bind(1, user_id);
  std::vector<StoredProfile> out;
  while (true) {
    // Columns can be read only after step has reported a row, and the next step replaces them, so
    // each profile is built before the loop continues.
    VQ_TRY(bool row, stmt.step());
    if (!row) break;
    VQ_TRY(auto profile, row_profile(stmt, stmt.int64(0), 1, 2));
    out.push_back(std::move(profile));
  }
  return out;
}

Result<int64_t> create_profile(sqlite3* db, std::string_view user_id, std::string_view name,
                               const ProfileData& data, const Clock& clock) {
  // Both checks finish before any SQL runs, and their results are what gets stored, not the
  // arguments as they were passed.
  VQ_TRY(std::string trimmed, validate_title(name));
  VQ_TRY(ProfileData checked, validate_profile(data));
  std::string text = write_profile_data(checked);
  VQ_TRY(auto stmt,
         Statement::prepare(
             db, "INSERT INTO profiles (user_id, name, data, created_at) VALUES (?1, ?2, ?3, ?4)"));
  stmt.bind(1, user_id);
  stmt.bind(2, std::string_view(trimmed));
  stmt.bind(3, std::string_view(text));
  stmt.bind(4, clock.unix_seconds());
  VQ_TRY_VOID(stmt.run());
  // SQLite keeps this value per connection, so it must be read before anything else inserts
  // through db.
  return last_insert_rowid(db);
}

Result<void> update_profile(sqlite3* db, std::string_view user_id, int64_t id, const ProfileData& data) {
  VQ_TRY(ProfileData checked, validate_profile(data));
  VQ_TRY(auto stmt, Statement::prepare(db, "UPDATE profiles SET data = ?1 WHERE id = ?2 AND user_id = ?3"));
  stmt.bind(1, std::string_view(write_profile_data(checked)));
  stmt.bind(2, id);
  stmt.bind(3, user_id);
  VQ_TRY_VOID(stmt.run());
  // The count belongs to the last write on the connection, so it has to be read straight after
  // run. SQLite counts matched rows even if the new value equals the old one; zero therefore means
  // no such profile for this user, not unchanged data.
  if (changes(db) == 0) return profile_not_found();
  return ok();
}

// Changes only the name column; the stored data is neither read nor validated here, so a profile
// with unreadable data can still be renamed.
Result<void> rename_profile(sqlite3* db, std::string_view user_id, int64_t id, std::string_view name) {
  VQ_TRY(std::string trimmed, validate_title(name));
  VQ_TRY(auto stmt, Statement::prepare(db, "UPDATE profiles SET name = ?1 WHERE id = ?2 AND user_id = ?3"));
  stmt.bind(1, std::string_view(trimmed));
  stmt.bind(2, id);
  stmt.bind(3, user_id);
  VQ_TRY_VOID(stmt.run());
  if (changes(db) == 0) return profile_not_found();
  return ok();
}

Result<void> delete_profile(sqlite3* db, std::string_view user_id, int64_t id) {
  VQ_TRY(int64_t count, count_profiles(db, user_id));
  // This test comes before the id is looked at, so a user with one profile gets this error even
  // for an id that does not exist.
  if (count < 2) return unexpected(ErrorCode::kInvalidInput, "the last profile cannot be deleted");
  VQ_TRY(auto del, Statement::prepare(db, "DELETE FROM profiles WHERE id = ?1 AND user_id = ?2"));
  del.bind(1, id);
  del.bind(2, user_id);
  VQ_TRY_VOID(del.run());
  if (changes(db) == 0) return profile_not_found();
  // The preferences stay as they are: an active id naming the deleted profile is the page's to
  // replace, and until then the readers of the active profile answer "profile not found".
  return ok();
}

Result<int64_t> duplicate_profile(sqlite3* db, std::string_view user_id, int64_t id, std::string_view prefix,
                                  const Clock& clock) {
  VQ_TRY(StoredProfile source, get_profile(db, user_id, id));
  std::string candidate = std::string(text::trim(prefix)) + " " + source.name;
  auto name = validate_title(candidate);
  // With the prefix "Copy" and the name "Desk" the copy is called "Copy Desk". If validate_title
  // refuses the combined name, the copy takes the source's own name, so two profiles can share
  // one.
  return create_profile(db, user_id, name ? *name : source.name, source.data, clock);
}

// Returns true when the three defaults were created and false when the user already had a profile.
// A stored profile that cannot be read is an error, not a reason to seed.
Result<bool> seed_profiles(sqlite3* db, std::string_view user_id, const std::array<std::string, 3>& names,
                           const Clock& clock) {
  // Opened before the check, so that the check and the three inserts form one unit and a failure
  // partway returns without reaching the commit.
  VQ_TRY(auto savepoint, Savepoint::begin(db, "profiles_seed"));
  VQ_TRY(auto existing, list_profiles(db, user_id));
  if (!existing.empty()) return false;
  auto profiles = default_profiles();
  for (size_t i = 0; i < profiles.size(); ++i) {
    VQ_TRY_VOID(create_profile(db, user_id, names[i], profiles[i], clock));
  }
  VQ_TRY_VOID(savepoint.commit());
  return true;
}

Result<void> adopt_local_data(sqlite3* db, std::string_view user_id) {
  if (user_id == kLocalUser) return ok();
  // The order matters. Profiles move first, then the local preferences are copied unless the
  // insert conflicts with a row the user already has, and last an active id that names none of the
  // user's profiles is set to null. If the local active id is 7, profile 7 already belongs to the
  // user by the last step and stays active; checked before the move, it would be cleared.
  static constexpr const char* kSteps[] = {
      "UPDATE profiles SET user_id = ?1 WHERE user_id = ?2",
      "INSERT OR IGNORE INTO prefs (user_id, data) SELECT ?1, data FROM prefs WHERE user_id = ?2",
      "UPDATE prefs SET data = json_set(data, '$.activeProfile', json('null'))\n"
      "    WHERE user_id = ?1 AND ?2 <> ?1\n"
      "    AND json_extract(data, '$.activeProfile') IS NOT NULL\n"
      "    AND NOT EXISTS (SELECT 1 FROM profiles p WHERE p.user_id = ?1\n"
      "    AND p.id = json_extract(prefs.data, '$.activeProfile'))",
  };
  VQ_TRY(auto savepoint, Savepoint::begin(db, "adopt_local_data"));
  // Every step gets the same two bindings, so each SQL text must use both ?1 and ?2; SQLite
  // refuses to bind a parameter the statement does not have.
  for (const char* sql : kSteps) {
    VQ_TRY(auto stmt, Statement::prepare(db, sql));
    stmt.bind(1, user_id);
    stmt.bind(2, kLocalUser);
    VQ_TRY_VOID(stmt.run());
  }
  return savepoint.commit();
}

}  // namespace vq::app
