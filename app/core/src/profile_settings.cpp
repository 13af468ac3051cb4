/*
 * Converts reader settings, calibration, recognition language and shortcuts between JSON and their
 * structs, and range-checks reader settings. A reader pairs each key with a setter that writes
 * into a local struct, and that struct is returned only when the whole record was read.
 * Enumerations pass through word tables shared by readers and writers. Reading a number checks its
 * type but not the ranges of the settings, so validate_reader_settings has to run on a record
 * before its values are relied on.
 */
#include "vq/app_core/profile_settings.h"

#include <array>
#include <span>

#include "profile_settings_forms.h"
#include "vq/core/strict_json.h"

namespace vq::app {
namespace {

// A word's position in these tables is the numeric value of its enumerator: readers cast the index
// to the enum and writers index the table by the enum. Reordering or inserting words without the
// same change in the enum alters what existing records mean.
constexpr std::array<std::string_view, 2> kReaderModes = {"strip", "floating"};
// "voice" is an older name of the hybrid mode; it is read, never written.
constexpr std::array<std::string_view, 3> kScrollModes = {"continuous", "hybrid", "voice"};
constexpr std::array<std::string_view, 2> kLineStarts = {"below", "band"};
constexpr std::array<std::string_view, 2> kTimerModes = {"elapsed", "limit"};
constexpr std::array<std::string_view, 2> kRecognitionLangs = {"es", "en"};

// The field is named as the struct member, not as the JSON key, so a bad "fontPx" is reported as
// "font_px out of range".
Error out_of_range(std::string_view field) {
  return Error(ErrorCode::kInvalidInput, std::string(field) + " out of range");
}

// Both bounds are allowed values.
bool in_range(uint32_t v, uint32_t lo, uint32_t hi) { return lo <= v && v <= hi; }

// Plain ASCII comparisons do not depend on the locale and accept a negative char, which
// std::isxdigit does not.
bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

namespace detail {

Result<size_t> read_enum_index(const json::Value& v, std::span<const std::string_view> words,
                               RecordForm form) {
  if (form == RecordForm::kCommand) return json::read_variant(v, words);
  // The type is checked before the words, so a number or object in a stored record gives a type
  // error and only a string can give an unknown word.
  if (!v.is_string()) return json::invalid_type(v, "a string");
  for (size_t i = 0; i < words.size(); ++i) {
    // The match is exact and case-sensitive: in the reader modes "floating" gives 1, while
    // "Floating" falls through to the error.
    if (words[i] == v.string_value()) return i;
  }
  return json::unknown_variant(v.string_value(), words);
}

}  // namespace detail

// The view points into a string literal, so it stays valid for the whole run of the program.
std::string_view recognition_lang_text(RecognitionLang lang) {
  return kRecognitionLangs[static_cast<size_t>(lang)];
}

// A member whose setter does not run keeps the value ReaderSettings gives it at construction. This
// matters for the entries marked kOptional (monitor, lineStart, timerMode and timerLimitMin).
Result<ReaderSettings> read_reader_settings(const json::Value& v, RecordForm form) {
  ReaderSettings s;
  using json::assign;
  constexpr auto kOptional = json::Presence::kOptional;
  // Builds the setter for one member. The inner lambda's reference binds to the member of s
  // itself, so the setter still works after this call has returned, but only while s exists.
  auto number = [](uint32_t& field) {
    return [&field](const json::Value& m) { return assign(field, json::read_integer<uint32_t>(m)); };
  };
  auto flag = [](bool& field) {
    return [&field](const json::Value& m) { return assign(field, json::read_bool(m)); };
  };
  json::RecordReader reader(
      "ReaderSettings",
      {{"mode",
        [&](const json::Value& m) {
          return assign(s.mode, detail::read_enum<ReaderMode>(m, kReaderModes, form));
        }},
       {"monitor",
        [&](const json::Value& m) {
          return assign(s.monitor, json::read_optional(m, json::read_integer<uint32_t>));
        },
        kOptional},
       {"width", number(s.width)},
       {"height", number(s.height)},
       {"fontPx", number(s.font_px)},
       {"color", [&](const json::Value& m) { return assign(s.color, json::read_string(m)); }},
       {"lineWidthPct", number(s.line_width_pct)},
       {"highlightLine", flag(s.highlight_line)},
       {"scrollMode",
        [&](const json::Value& m) -> Result<void> {
          VQ_TRY(size_t i, detail::read_enum_index(m, kScrollModes, form));
          // Indexes 1 and 2 both become kHybrid, which is why this field does not use the plain
          // cast of read_enum. A record that says "voice" is therefore written back as "hybrid".
          s.scroll_mode = i == 0 ? ScrollMode::kContinuous : ScrollMode::kHybrid;
          return ok();
        }},
       {"lineStart",
        [&](const json::Value& m) {
          return assign(s.line_start, detail::read_enum<LineStart>(m, kLineStarts, form));
        },
        kOptional},
       {"speedPxS", number(s.speed_px_s)},
       {"countdownSecs", number(s.countdown_secs)},
       {"timerMode",
        [&](const json::Value& m) {
          return assign(s.timer_mode, detail::read_enum<TimerMode>(m, kTimerModes, form));
        },
        kOptional},
       {"timerLimitMin", number(s.timer_limit_min), kOptional},
       {"pauseOnHover", flag(s.pause_on_hover)},
       {"hideFromCapture", flag(s.hide_from_capture)}},
      form == RecordForm::kCommand);
  // An error returns here, so a partly filled s never reaches the caller.
  VQ_TRY_VOID(reader.read(v));
  return s;
}

Result<std::optional<Calibration>> read_calibration(const json::Value& v, RecordForm form) {
  // Null is a valid value that means no calibration: the result is a success holding an empty
  // optional, which callers must tell apart from an error.
  if (v.is_null()) return std::optional<Calibration>();
  Calibration c;
  using json::assign;
  json::RecordReader reader(
      "Calibration",
      {{"wpm", [&](const json::Value& m) { return assign(c.wpm, json::read_integer<uint32_t>(m)); }},
       {"noiseDbfs", [&](const json::Value& m) { return assign(c.noise_dbfs, json::read_f32(m)); }}},
      form == RecordForm::kCommand);
  VQ_TRY_VOID(reader.read(v));
  return std::optional<Calibration>(c);
}

// As with the calibration, null succeeds with an empty optional, while an unknown word is an
// error.
Result<std::optional<RecognitionLang>> read_recognition_lang(const json::Value& v, RecordForm form) {
  if (v.is_null()) return std::optional<RecognitionLang>();
  VQ_TRY(auto lang, detail::read_enum<RecognitionLang>(v, kRecognitionLangs, form));
  return std::optional<RecognitionLang>(lang);
}

// The positions in s.keys are fixed by the numbers here, but serialize_shortcuts takes its names
// from kShortcutActionNames. Both must list the actions in the same order, "start" at 0 to
// "previousSection" at 8, or a write followed by a read would move keys to other actions.
Result<Shortcuts> deserialize_shortcuts(const json::Value& v, RecordForm form) {
  Shortcuts s;
  // The index is captured by value because the parameter i ends with the call, while s is captured
  // by reference so that the setter fills the struct being returned.
  auto key = [&s](size_t i) {
    return [&s, i](const json::Value& m) { return json::assign(s.keys[i], json::read_string(m)); };
  };
  json::RecordReader reader("Shortcuts",
                            {{"start", key(0)},
                             {"pause", key(1)},
                             {"stop", key(2)},
                             {"faster", key(3)},
                             {"slower", key(4)},
                             {"back", key(5)},
                             {"forward", key(6)},
                             {"nextSection", key(7)},
                             {"previousSection", key(8)}},
                            form == RecordForm::kCommand);
  VQ_TRY_VOID(reader.read(v));
  return s;
}

Result<ReaderSettings> reader_settings_arg(const CommandArgs& args, std::string_view key) {
  // The lambda leaves out the form, so the default of the function's declaration applies.
  return args.required(key, [](const json::Value& v) { return read_reader_settings(v); });
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output. The keys must match those in read_reader_settings.
nlohmann::ordered_json serialize_reader_settings(const ReaderSettings& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["mode"] = kReaderModes[static_cast<size_t>(s.mode)];
  // An unset monitor is written as null instead of being left out.
  out["monitor"] = json::json_or_null(s.monitor);
  out["width"] = s.width;
  out["height"] = s.height;
  out["fontPx"] = s.font_px;
  out["color"] = s.color;
  out["lineWidthPct"] = s.line_width_pct;
  out["highlightLine"] = s.highlight_line;
  out["scrollMode"] = kScrollModes[static_cast<size_t>(s.scroll_mode)];
  out["lineStart"] = kLineStarts[static_cast<size_t>(s.line_start)];
  out["speedPxS"] = s.speed_px_s;
  out["countdownSecs"] = s.countdown_secs;
  out["timerMode"] = kTimerModes[static_cast<size_t>(s.timer_mode)];
  out["timerLimitMin"] = s.timer_limit_min;
  out["pauseOnHover"] = s.pause_on_hover;
  out["hideFromCapture"] = s.hide_from_capture;
  return out;
}

nlohmann::ordered_json serialize_voice_settings(const VoiceSettings& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["denoise"] = s.denoise;
  out["sensitivity"] = s.sensitivity;
  out["silenceMs"] = s.silence_ms;
  return out;
}

nlohmann::ordered_json serialize_calibration(uint32_t wpm, float noise_dbfs) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["wpm"] = wpm;
  out["noiseDbfs"] = json::f32_json(noise_dbfs);
  return out;
}

nlohmann::ordered_json serialize_calibration(const Calibration& c) {
  return serialize_calibration(c.wpm, c.noise_dbfs);
}

nlohmann::ordered_json serialize_recognition_lang(const std::optional<RecognitionLang>& lang) {
  // Becomes JSON null, which read_recognition_lang turns back into an empty optional.
  if (!lang) return nullptr;
  return recognition_lang_text(*lang);
}

nlohmann::ordered_json serialize_shortcuts(const Shortcuts& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (size_t i = 0; i < kShortcutActionCount; ++i) out[std::string(kShortcutActionNames[i])] = s.keys[i];
  return out;
}

// Returns the settings unchanged or the error of the first check that fails; nothing is clamped.
// All bounds are inclusive.
Result<ReaderSettings> validate_reader_settings(const ReaderSettings& s) {
  if (!in_range(s.width, 240, 3840)) return out_of_range("width");
  if (!in_range(s.height, 60, 1200)) return out_of_range("height");
  if (!in_range(s.font_px, 12, 96)) return out_of_range("font_px");
  if (!in_range(s.line_width_pct, 30, 100)) return out_of_range("line_width_pct");
  if (!in_range(s.speed_px_s, 10, 400)) return out_of_range("speed_px_s");
  // The value is unsigned, so only the upper bound needs a test, and 0 is accepted.
  if (s.countdown_secs > 10) return out_of_range("countdown_secs");
  if (!in_range(s.timer_limit_min, 1, 180)) return out_of_range("timer_limit_min");
  // Limits the index without asking whether such a monitor is connected; reader_window_position
  // falls back to another one when it is not.
  if (s.monitor && *s.monitor > 15) return out_of_range("monitor");
  // The length test comes first, so the indexing here and in the loop stays inside the string.
  // "#F5f5f7" passes in either letter case, while "#fff" fails with 4 characters.
  bool color_ok = s.color.size() == 7 && s.color[0] == '#';
  for (size_t i = 1; color_ok && i < 7; ++i) color_ok = is_hex_digit(s.color[i]);
  if (!color_ok) return Error(ErrorCode::kInvalidInput, "color must be #rrggbb");
  return s;
}

}  // namespace vq::app
