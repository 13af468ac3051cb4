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

constexpr std::array<std::string_view, 3> kLocales = {"system", "es", "en"};
constexpr std::array<std::string_view, 3> kThemes = {"system", "light", "dark"};
constexpr std::array<std::string_view, 3> kMotions = {"system", "full", "reduced"};

Result<Prefs> read_prefs_form(const json::Value& v, RecordForm form) {
  json::RecordReader reader(
      "Prefs",
      {"locale", "theme", "activeProfile", "motion", "showShield", "keepInTray", "noticeUpdates",
       "noticeReplies", "noticeServer", "noticeDownloads", "noticeToast", "settingsAdvanced", "welcomeSeen",
       "tourSeen", "setupHidden", "setupMic", "setupProtection", "newsSeen"},
      form == RecordForm::kCommand);
  Prefs p;
  using detail::assign;
  bool* flags[] = {&p.show_shield,   &p.keep_in_tray,     &p.notice_updates, &p.notice_replies,
                   &p.notice_server, &p.notice_downloads, &p.notice_toast,   &p.settings_advanced};
  VQ_TRY_VOID(reader.read(v, [&](size_t field, const json::Value& m) -> Result<void> {
    switch (field) {
      case 0:
        return assign(p.locale, detail::read_enum<Locale>(m, kLocales, form));
      case 1:
        return assign(p.theme, detail::read_enum<Theme>(m, kThemes, form));
      case 2:
        return assign(p.active_profile, json::read_optional(m, json::read_integer<int64_t>));
      case 3:
        return assign(p.motion, detail::read_enum<Motion>(m, kMotions, form));
      case 12:
        return assign(p.welcome_seen, json::read_integer<uint32_t>(m));
      case 13:
        return assign(p.tour_seen, json::read_bool(m));
      case 14:
        return assign(p.setup_hidden, json::read_bool(m));
      case 15:
        return assign(p.setup_mic, json::read_bool(m));
      case 16:
        return assign(p.setup_protection, json::read_bool(m));
      case 17:
        return assign(p.news_seen, json::read_integer<uint32_t>(m));
      default:
        return assign(*flags[field - 4], json::read_bool(m));
    }
  }));
  VQ_TRY_VOID(reader.require({0, 1}));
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
  if (!row) return Prefs{};
  auto text = stmt.strict_text(0);
  if (!text) return database_error_other();
  return read_stored_prefs(*text);
}

Result<void> store_prefs(sqlite3* db, std::string_view user_id, const Prefs& prefs) {
  if (prefs.active_profile) {
    VQ_TRY_VOID(get_profile(db, user_id, *prefs.active_profile));
  }
  VQ_TRY(auto stmt, Statement::prepare(db,
                                       "INSERT INTO prefs (user_id, data) VALUES (?1, ?2)\n"
                                       "ON CONFLICT(user_id) DO UPDATE SET data = excluded.data"));
  stmt.bind(1, user_id);
  stmt.bind(2, std::string_view(write_prefs(prefs)));
  return stmt.run();
}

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
  RecognitionLang locale_lang =
      folded == "es" || folded.rfind("es-", 0) == 0 ? RecognitionLang::kEs : RecognitionLang::kEn;
  if (script_lang) return *script_lang;
  if (profile_lang) return *profile_lang;
  return locale_lang;
}

Result<std::optional<uint32_t>> active_profile(sqlite3* db, std::string_view user_id) {
  VQ_TRY(Prefs prefs, read_prefs(db, user_id));
  if (!prefs.active_profile) return std::optional<uint32_t>();
  VQ_TRY(StoredProfile profile, get_profile(db, user_id, *prefs.active_profile));
  if (!profile.data.calibration) return std::optional<uint32_t>();
  return std::optional<uint32_t>(profile.data.calibration->wpm);
}

}  // namespace vq::app
