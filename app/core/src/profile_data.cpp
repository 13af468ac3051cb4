/*
 * Converts profile data between JSON and ProfileData and checks it. Command input and stored text
 * share one reader under different forms. Commands reject what they cannot read, while
 * read_stored_profile repairs shortcuts so that a bad key does not cost the user the whole
 * profile. validate_profile is the strict check on values, separate from reading.
 */
#include "vq/app_core/profile_data.h"

#include "profile_settings_forms.h"
#include "vq/app_core/reader_formulas.h"
#include "vq/base/json_text.h"
#include "vq/core/strict_json.h"

namespace vq::app {
namespace {

// Counted in bytes, not characters: 512 pass and 513 fail, and an accented letter in UTF-8 uses at
// least two.
constexpr size_t kMaxDeviceIdBytes = 512;

Result<ProfileData> read_profile_data_form(const json::Value& v, RecordForm form) {
  ProfileData d;
  using json::assign;
  constexpr auto kOptional = json::Presence::kOptional;
  json::RecordReader reader(
      "ProfileData",
      {{"reader", [&](const json::Value& m) { return assign(d.reader, read_reader_settings(m, form)); }},
       {"voice",
        [&](const json::Value& m) {
          return assign(d.voice, read_voice_settings(m, form == RecordForm::kCommand));
        }},
       {"shortcuts",
        [&](const json::Value& m) { return assign(d.shortcuts, deserialize_shortcuts(m, form)); }},
       {"deviceId",
        [&](const json::Value& m) { return assign(d.device_id, json::read_optional(m, json::read_string)); },
        kOptional},
       {"calibration", [&](const json::Value& m) { return assign(d.calibration, read_calibration(m, form)); },
        kOptional},
       {"recognitionLang",
        [&](const json::Value& m) { return assign(d.recognition_lang, read_recognition_lang(m, form)); },
        kOptional}},
      form == RecordForm::kCommand);
  VQ_TRY_VOID(reader.read(v));
  return d;
}

}  // namespace

Result<ProfileData> read_profile_data(const json::Value& v) {
  return read_profile_data_form(v, RecordForm::kCommand);
}

Result<ProfileData> read_profile_data_arg(const CommandArgs& args) {
  return args.required("data", read_profile_data);
}

// Absent optional values keep their key, so the output has the same six keys in the same order for
// any profile.
nlohmann::ordered_json serialize_profile_data(const ProfileData& data) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["reader"] = serialize_reader_settings(data.reader);
  out["voice"] = serialize_voice_settings(data.voice);
  out["shortcuts"] = serialize_shortcuts(data.shortcuts);
  out["deviceId"] = json::json_or_null(data.device_id);
  out["calibration"] =
      data.calibration ? serialize_calibration(*data.calibration) : nlohmann::ordered_json(nullptr);
  out["recognitionLang"] = serialize_recognition_lang(data.recognition_lang);
  return out;
}

std::string write_profile_data(const ProfileData& data) {
  // Replace rather than throw on ill-formed UTF-8: texts come from the JSON reader and are valid,
  // and writing a record must never fail.
  return compact_json(serialize_profile_data(data));
}

// JSON that does not parse or has the wrong shape fails with one common error. Shortcuts are
// treated more gently, in two stages.
Result<StoredProfile> read_stored_profile(int64_t id, std::string name, std::string_view data) {
  auto invalid = [] { return unexpected(ErrorCode::kInvalidInput, std::string(kStoredProfileInvalid)); };
  auto value = json::parse(data);
  if (!value) return invalid();
  auto read = read_profile_data_form(*value, RecordForm::kStored);
  if (!read) return invalid();
  ProfileData d = std::move(read).value();
  Shortcuts defaults = default_shortcuts();
  // Only an unparseable key is swapped for the default of the same action, and the user's other
  // keys stay.
  for (size_t i = 0; i < kShortcutActionCount; ++i) {
    if (!parse_accelerator(d.shortcuts.keys[i])) d.shortcuts.keys[i] = defaults.keys[i];
  }
  // The mended keys may still be refused as a set, and then all of them go back to the defaults.
  auto checked = validate_shortcuts(d.shortcuts);
  d.shortcuts = checked ? std::move(checked).value() : defaults;
  return StoredProfile{id, std::move(name), std::move(d)};
}

// Works on its own copy and returns it, since the voice, shortcut and calibration checks hand back
// values that replace the originals. Reader settings are only checked. The first failure ends the
// call, and bad shortcuts are an error here rather than being repaired.
Result<ProfileData> validate_profile(ProfileData data) {
  auto fail = [](const char* text) { return unexpected(ErrorCode::kInvalidInput, text); };
  if (data.device_id && data.device_id->size() > kMaxDeviceIdBytes) return fail("device_id too long");
  VQ_TRY_VOID(validate_reader_settings(data.reader));
  VQ_TRY(data.voice, check_voice_settings(data.voice));
  VQ_TRY(data.shortcuts, validate_shortcuts(std::move(data.shortcuts)));
  if (data.calibration) {
    VQ_TRY(data.calibration, check_calibration(*data.calibration));
  }
  return data;
}

}  // namespace vq::app
