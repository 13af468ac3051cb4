#pragma once
// The settings records a reading profile is made of (reader window, voice gate, shortcuts,
// calibration, recognition language): their JSON readers, their compact writers and the range
// check of the reader settings. Readers check shape and types only; `validate_reader_settings`
// and `validate_profile` (profile_data.h) check ranges.
//
// Two forms are read. The command form (arguments from the page) also takes the positional array
// form of a record and an enumeration given as a one-key object with a null value, and reports the
// reader's own texts ("unknown field `zoom`, expected one of …"). The stored form (rows this store
// wrote) takes objects and plain enumeration words only; its callers turn any failure into one
// fixed text. Writers put every key in declaration order, optional values as null.
// Pure; any thread.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "vq/app_core/accelerator.h"
#include "vq/base/result.h"
#include "vq/core/command_args.h"
#include "vq/core/strict_json.h"
#include "vq/core/voice_settings.h"

namespace vq::app {

enum class RecordForm { kCommand, kStored };

enum class ReaderMode : uint8_t { kStrip, kFloating };
enum class ScrollMode : uint8_t { kContinuous, kHybrid };
enum class LineStart : uint8_t { kBelow, kBand };
enum class TimerMode : uint8_t { kElapsed, kLimit };
enum class RecognitionLang : uint8_t { kEs, kEn };

// "es" or "en".
std::string_view recognition_lang_text(RecognitionLang lang);

// The 16 settings of the reader window.
struct ReaderSettings {
  ReaderMode mode = ReaderMode::kStrip;
  std::optional<uint32_t> monitor;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t font_px = 0;
  std::string color;
  uint32_t line_width_pct = 0;
  bool highlight_line = false;
  ScrollMode scroll_mode = ScrollMode::kHybrid;
  LineStart line_start = LineStart::kBelow;
  uint32_t speed_px_s = 0;
  uint32_t countdown_secs = 0;
  TimerMode timer_mode = TimerMode::kElapsed;
  uint32_t timer_limit_min = 5;
  bool pause_on_hover = false;
  bool hide_from_capture = false;

  bool operator==(const ReaderSettings&) const = default;
};

struct Calibration {
  uint32_t wpm = 0;
  float noise_dbfs = 0;

  bool operator==(const Calibration&) const = default;
};

// ---- Readers (the first failure ends the read) ----------------------------------------------

Result<ReaderSettings> read_reader_settings(const json::Value& v, RecordForm form = RecordForm::kCommand);
// Null gives none.
Result<std::optional<Calibration>> read_calibration(const json::Value& v,
                                                    RecordForm form = RecordForm::kCommand);
// Null gives none; otherwise "es" or "en", else "unknown variant `fr`, expected `es` or `en`".
Result<std::optional<RecognitionLang>> read_recognition_lang(const json::Value& v,
                                                             RecordForm form = RecordForm::kCommand);
// All nine keys, each a string; texts are taken as given (validate_shortcuts normalises them).
Result<Shortcuts> deserialize_shortcuts(const json::Value& v, RecordForm form = RecordForm::kCommand);

// The command argument `key` as ReaderSettings, failing with the invalid-args text.
Result<ReaderSettings> reader_settings_arg(const CommandArgs& args, std::string_view key);

// ---- Writers ---------------------------------------------------------------------------------

nlohmann::ordered_json serialize_reader_settings(const ReaderSettings& s);
nlohmann::ordered_json serialize_voice_settings(const VoiceSettings& s);
// {"wpm": …, "noiseDbfs": …}; the number is the shortest text of the 32-bit value, null when not
// finite.
nlohmann::ordered_json serialize_calibration(uint32_t wpm, float noise_dbfs);
nlohmann::ordered_json serialize_calibration(const Calibration& c);
// "es", "en" or null: the value of the member "recognitionLang".
nlohmann::ordered_json serialize_recognition_lang(const std::optional<RecognitionLang>& lang);
nlohmann::ordered_json serialize_shortcuts(const Shortcuts& s);

// ---- Range check -----------------------------------------------------------------------------

// The settings unchanged, or the first of "width out of range", "height out of range",
// "font_px out of range", "line_width_pct out of range", "speed_px_s out of range",
// "countdown_secs out of range", "timer_limit_min out of range", "monitor out of range",
// "color must be #rrggbb".
Result<ReaderSettings> validate_reader_settings(const ReaderSettings& s);

}  // namespace vq::app
