#pragma once
// Prefs: the user's application preferences, one record of 18 keys kept per user as one JSON text
// in the table prefs (user id "local" while nobody is signed in). Its command-side reader, its
// writer, the strict stored reader, the store step of prefs_set, and the two answers derived from
// the preferences (the effective recognition language and the active profile's calibrated speed).
// The store functions run on the caller's thread while the caller holds the library's connection
// lock; they open no transaction of their own.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "vq/app_core/profile_settings.h"
#include "vq/app_core/user_ids.h"
#include "vq/base/result.h"
#include "vq/core/strict_json.h"

struct sqlite3;

namespace vq::app {

inline constexpr std::string_view kStoredPrefsInvalid = "stored preferences are invalid";

enum class Locale : uint8_t { kSystem, kEs, kEn };
enum class Theme : uint8_t { kSystem, kLight, kDark };
enum class Motion : uint8_t { kSystem, kFull, kReduced };

// Defaults are the record a user without a row reads.
struct Prefs {
  Locale locale = Locale::kSystem;
  Theme theme = Theme::kSystem;
  std::optional<int64_t> active_profile;
  Motion motion = Motion::kSystem;
  bool show_shield = true;
  bool keep_in_tray = true;
  bool notice_updates = true;
  bool notice_replies = true;
  bool notice_server = true;
  bool notice_downloads = true;
  bool notice_toast = false;
  bool settings_advanced = false;
  uint32_t welcome_seen = 0;
  bool tour_seen = false;
  bool setup_hidden = false;
  bool setup_mic = false;
  bool setup_protection = false;
  uint32_t news_seen = 0;

  bool operator==(const Prefs&) const = default;
};

// The command form: object (locale and theme required, the rest defaulted) or 18-element array;
// the enumerations also as one-key objects. Failures are the reader's texts.
Result<Prefs> read_prefs_json(const json::Value& v);
// The 18 keys in order, enumerations as their words, activeProfile an integer or null.
nlohmann::ordered_json serialize_prefs(const Prefs& prefs);
std::string write_prefs(const Prefs& prefs);
// The stored form; any breach gives "stored preferences are invalid".
Result<Prefs> read_stored_prefs(std::string_view data);

// The user's record, the default record when the user has no row; "stored preferences are
// invalid" or "database error ({})".
Result<Prefs> read_prefs(sqlite3* db, std::string_view user_id);

// The store step of prefs_set: an activeProfile must name one of the user's profiles ("profile
// not found", "stored profile is invalid"); then the whole record replaces the user's row.
Result<void> store_prefs(sqlite3* db, std::string_view user_id, const Prefs& prefs);

// The recognition language of a script (none when it has none), or the script loader's failure.
using ScriptLangLoader = std::function<Result<std::optional<RecognitionLang>>(int64_t script_id)>;

// The script's language when set, else the active profile's, else "es" when the trimmed,
// ASCII-lower-cased locale is "es" or begins with "es-", else "en". Every step runs and its failure
// is returned unchanged (the script loader's, read_prefs', get_profile's).
Result<RecognitionLang> effective_recognition_lang(sqlite3* db, std::string_view user_id,
                                                   std::optional<int64_t> script_id, std::string_view locale,
                                                   const ScriptLangLoader& load_script_lang);

// The calibrated wpm of the user's active profile; none without an active profile or without a
// calibration; the failures of read_prefs and get_profile.
Result<std::optional<uint32_t>> active_profile(sqlite3* db, std::string_view user_id);

}  // namespace vq::app
