/*
 * Reads, writes and applies a user's preferences, kept as one JSON text per user in the prefs
 * table. Commands and stored rows share read_prefs_form but pass a different RecordForm, and both
 * writing paths go through serialize_prefs. The language and calibration lookups at the end start
 * from the stored preferences and follow the active profile from there.
 */
#include "vq/app_core/prefs.h"

#include <array>

#include "profile_settings_forms.h"
#include "vq/app_core/profile_store.h"
#include "vq/app_core/sql.h"
#include "vq/base/ascii.h"
#include "vq/base/json_text.h"
#include "vq/core/strict_json.h"
#include "vq/core/text_rules.h"

namespace vq::app {
namespace {

// The position of each name is the numeric value of its enum, which serialize_prefs uses as an
// unchecked index. Reordering a table or its enum alone would write the wrong name.
constexpr std::array<std::string_view, 3> kLocales = {"system", "es", "en"};
constexpr std::array<std::string_view, 3> kThemes = {"system", "light", "dark"};
constexpr std::array<std::string_view, 3> kMotions = {"system", "full", "reduced"};

// Fills a default Prefs through a table of setters, one per JSON key. Only locale and theme lack
// kOptional, so records without the other keys can still be read. The form reaches the enum
// readers and also sets the reader's last argument, which is true for commands alone.
Result<Prefs> read_prefs_form(const json::Value& v, RecordForm form) {
  Prefs p;
  using json::assign;
  constexpr auto kOptional = json::Presence::kOptional;
  // The inner lambda captures the Prefs member that field refers to, not the parameter itself, so
  // the setter stays valid after flag returns. count relies on the same.
  auto flag = [](bool& field) {
    return [&field](const json::Value& m) { return assign(field, json::read_bool(m)); };
  };
  auto count = [](uint32_t& field) {
    return [&field](const json::Value& m) { return assign(field, json::read_integer<uint32_t>(m)); };
  };
  json::RecordReader reader(
      "Prefs",
      {{"locale",
        [&](const json::Value& m) { return assign(p.locale, detail::read_enum<Locale>(m, kLocales, form)); }},
       {"theme",
        [&](const json::Value& m) { return assign(p.theme, detail::read_enum<Theme>(m, kThemes, form)); }},
       {"activeProfile",
        [&](const json::Value& m) {
          return assign(p.active_profile, json::read_optional(m, json::read_integer<int64_t>));
        },
        kOptional},
       {"motion",
        [&](const json::Value& m) { return assign(p.motion, detail::read_enum<Motion>(m, kMotions, form)); },
        kOptional},
       {"showShield", flag(p.show_shield), kOptional},
       {"keepInTray", flag(p.keep_in_tray), kOptional},
       {"noticeUpdates", flag(p.notice_updates), kOptional},
       {"noticeReplies", flag(p.notice_replies), kOptional},
       {"noticeServer", flag(p.notice_server), kOptional},
       {"noticeDownloads", flag(p.notice_downloads), kOptional},
       {"noticeToast", flag(p.notice_toast), kOptional},
       {"settingsAdvanced", flag(p.settings_advanced), kOptional},
       {"welcomeSeen", count(p.welcome_seen), kOptional},
       {"tourSeen", flag(p.tour_seen), kOptional},
       {"setupHidden", flag(p.setup_hidden), kOptional},
       {"setupMic", flag(p.setup_mic), kOptional},
       {"setupProtection", flag(p.setup_protection), kOptional},
       {"newsSeen", count(p.news_seen), kOptional}},
      form == RecordForm::kCommand);
  VQ_TRY_VOID(reader.read(v));
  return p;
}

}  // namespace

Result<Prefs> read_prefs_json(const json::Value& v) { return read_prefs_form(v, RecordForm::kCommand); }

nlohmann::ordered_json serialize_prefs(const Prefs& p) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["locale"] = kLocales[static_cast<size_t>(p.locale)];
  out["theme"] = kThemes[static_cast<size_t>(p.theme)];
  out["activeProfile"] = json::json_or_null(p.active_profile);
  out["motion"] = kMotions[static_cast<size_t>(p.motion)];
  out["showShield"] = p.show_shield;
  out["keepInTray"] = p.keep_in_tray;
  out["noticeUpdates"] = p.notice_updates;
  out["noticeReplies"] = p.notice_replies;
  out["noticeServer"] = p.notice_server;
  out["noticeDownloads"] = p.notice_downloads;
  out["noticeToast"] = p.notice_toast;
  out["settingsAdvanced"] = p.settings_advanced;
  out["welcomeSeen"] = p.welcome_seen;
  out["tourSeen"] = p.tour_seen;
  out["setupHidden"] = p.setup_hidden;
  out["setupMic"] = p.setup_mic;
  out["setupProtection"] = p.setup_protection;
  out["newsSeen"] = p.news_seen;
  return out;
}

std::string write_prefs(const Prefs& prefs) { return compact_json(serialize_prefs(prefs)); }

// A parse failure and a wrong record shape end in the same kStoredPrefsInvalid error, so the
// detail of what was wrong is dropped.
Result<Prefs> read_stored_prefs(std::string_view data) {
  auto value = json::parse(data);
  if (value) {
    auto prefs = read_prefs_form(*value, RecordForm::kStored);
    if (prefs) return prefs;
  }
  return unexpected(ErrorCode::kInvalidInput, std::string(kStoredPrefsInvalid));
}

Result<Prefs> read_prefs(sqlite3* db, std::string_view user_id) {
  VQ_TRY(auto stmt, Statement::prepare(db, "SELECT data FROM prefs WHERE user_id = ?1"));
  stmt.bind(1, user_id);
  VQ_TRY(bool row, stmt.step());
  // A user who has never saved gets the defaults. A row that exists but cannot be read is an error
  // instead, so damaged preferences are not mistaken for new ones.
  if (!row) return Prefs{};
  auto text = stmt.strict_text(0);
  if (!text) return database_error_other();
  return read_stored_prefs(*text);
}

// The active profile is loaded first, under the same user, and a failure there returns before
// anything is written. This keeps a saved preference from naming a profile that could not be
// loaded.
Result<void> store_prefs(sqlite3* db, std::string_view user_id, const Prefs& prefs) {
  if (prefs.active_profile) {
    VQ_TRY_VOID(get_profile(db, user_id, *prefs.active_profile));
  }
  // The upsert relies on user_id being the primary key: a second save replaces the data of the
  // same row.
  VQ_TRY(auto stmt, Statement::prepare(db,
                                       "INSERT INTO prefs (user_id, data) VALUES (?1, ?2)\n"
                                       "ON CONFLICT(user_id) DO UPDATE SET data = excluded.data"));
  stmt.bind(1, user_id);
  stmt.bind(2, std::string_view(write_prefs(prefs)));
  return stmt.run();
}

// The script's language wins, then the active profile's, then the locale's. All sources are loaded
// before the choice, so a failed preferences or profile read is returned even when the script
// already names a language.
Result<RecognitionLang> effective_recognition_lang(sqlite3* db, std::string_view user_id,
                                                   std::optional<int64_t> script_id, std::string_view locale,
                                                   const ScriptLangLoader& load_script_lang) {
  std::optional<RecognitionLang> script_lang;
  if (script_id) {
    VQ_TRY(script_lang, load_script_lang(*script_id));
  }
  VQ_TRY(Prefs prefs, read_prefs(db, user_id));
  std::optional<RecognitionLang> profile_lang;
  if (prefs.active_profile) {
    VQ_TRY(StoredProfile profile, get_profile(db, user_id, *prefs.active_profile));
    profile_lang = profile.data.recognition_lang;
  }
  std::string folded = ascii::lower(text::trim(locale));
  // Matches "es" alone or followed by a hyphen: " ES-mx " gives Spanish, while "est" and "es_MX"
  // give English, as does any other locale.
  RecognitionLang locale_lang =
      folded == "es" || folded.rfind("es-", 0) == 0 ? RecognitionLang::kEs : RecognitionLang::kEn;
  if (script_lang) return *script_lang;
  if (profile_lang) return *profile_lang;
  return locale_lang;
}

// Returns the calibrated wpm of the active profile, not its id. No active profile and no
// calibration both give an empty value, while a failed load is passed on as an error.
Result<std::optional<uint32_t>> active_profile(sqlite3* db, std::string_view user_id) {
  VQ_TRY(Prefs prefs, read_prefs(db, user_id));
  if (!prefs.active_profile) return std::optional<uint32_t>();
  VQ_TRY(StoredProfile profile, get_profile(db, user_id, *prefs.active_profile));
  if (!profile.data.calibration) return std::optional<uint32_t>();
  return std::optional<uint32_t>(profile.data.calibration->wpm);
}

}  // namespace vq::app
