#pragma once
// The reader's formulas: a calibration from a short test reading, a font size that fits about four
// seconds of speech on a line, the scroll speed that matches a reading speed at a font size, and a
// voice-gate sensitivity for a noise floor; and the calibration result that strings them together.
// Pure; any thread.

#include <cstdint>
#include <nlohmann/json.hpp>

#include "vq/app_core/profile_settings.h"
#include "vq/base/result.h"

namespace vq::app {

// The speaking pace assumed when no calibration is known: the speed credited to a scrolling
// reading, the coach's pace and the fit plan's.
inline constexpr uint32_t kDefaultWpm = 130;

// "reading too short" (words below 10 or millis below 3000), "wpm out of range" (outside 40..400)
// or "noise_dbfs out of range" (outside -120..0, NaN included); the noise is kept as given.
Result<Calibration> calibrate(uint64_t words, uint32_t millis, float noise_dbfs);
// "wpm out of range" (outside 40..400), then "noise_dbfs out of range" (outside -120..0, NaN
// included): the ranges of a measured and of a stored calibration.
Result<Calibration> check_calibration(const Calibration& calibration);

// round(lineWidthPct x width / 100 / (k x 3)) clamped to 12..96, k = round(wpm / 15) in 6..12.
uint32_t fit_font_px(uint32_t wpm, uint32_t width, uint32_t line_width_pct);

// round(wpm / 60 / max(1, words per line) x fontPx x 1.3) clamped to 10..400, with
// words per line = lineWidthPct x width / 100 / (3 x fontPx).
uint32_t speed_from_wpm(uint32_t wpm, const ReaderSettings& settings);

// round(70 - 40 t) in single precision, t = (noise + 60) / 25 clamped to 0..1: 30..70.
uint8_t sensitivity_from_noise(float noise_dbfs);

struct CalibrationResult {
  Calibration calibration;
  uint32_t speed_px_s = 0;
  uint32_t font_px = 0;
  uint8_t sensitivity = 0;

  bool operator==(const CalibrationResult&) const = default;
};

// Checks the reader settings (their range text), calibrates, fits the font, then the speed at the
// new font size, then the sensitivity. Changes nothing.
Result<CalibrationResult> calibration_result(uint64_t words, uint32_t millis, float noise_dbfs,
                                             const ReaderSettings& reader);

// {"calibration", "speedPxS", "fontPx", "sensitivity"} in that order.
nlohmann::ordered_json serialize_calibration_result(const CalibrationResult& r);

}  // namespace vq::app
