/*
 * Turns a timed reading and its noise level into a calibration and the reader values that follow
 * from it. calibration_result validates the settings, derives the words per minute, and then
 * computes font size, scroll speed and sensitivity. The speed depends on the new font size, so
 * those two steps cannot be swapped.
 */
#include "vq/app_core/reader_formulas.h"

#include <algorithm>
#include <cmath>

namespace vq::app {
namespace {

// std::round rounds halves away from zero, as every formula here wants.
uint32_t round_clamped(double value, double lo, double hi) {
  // Clamped before the cast, since converting a double outside the range of uint32_t is undefined.
  return static_cast<uint32_t>(std::clamp(std::round(value), lo, hi));
}

}  // namespace

Result<Calibration> calibrate(uint64_t words, uint32_t millis, float noise_dbfs) {
  // The lower limit on millis also rules out a division by zero below. 150 words in 60000 ms give
  // 150 wpm.
  if (words < 10 || millis < 3000) return unexpected(ErrorCode::kInvalidInput, "reading too short");
  // Capped before the conversion so that an absurd word count cannot overflow the integer.
  const double wpm = std::min(std::round(static_cast<double>(words) * 60000.0 / millis), 1000.0);
  // The cap of 1000 lies above the accepted maximum of 400, so an absurd count is still refused
  // here and not stored as a plausible speed.
  return check_calibration(Calibration{static_cast<uint32_t>(wpm), noise_dbfs});
}

Result<Calibration> check_calibration(const Calibration& calibration) {
  if (!(40 <= calibration.wpm && calibration.wpm <= 400))
    return unexpected(ErrorCode::kInvalidInput, "wpm out of range");
  // Written as a negated range so that NaN, for which every comparison is false, is refused too.
  if (!(-120.0f <= calibration.noise_dbfs && calibration.noise_dbfs <= 0.0f)) {
    return unexpected(ErrorCode::kInvalidInput, "noise_dbfs out of range");
  }
  return calibration;
}

// At 150 wpm, four seconds of reading are 10 words per line; a 1000 px line then gives 1000 / (10
// * 3) = 33.3, so 33.
uint32_t fit_font_px(uint32_t wpm, uint32_t width, uint32_t line_width_pct) {
  const double line_width = static_cast<double>(line_width_pct) * width / 100.0;
  const double words_per_line = std::clamp(std::round(wpm / 60.0 * 4.0), 6.0, 12.0);
  return round_clamped(line_width / (words_per_line * 3.0), 12.0, 96.0);
}

uint32_t speed_from_wpm(uint32_t wpm, const ReaderSettings& settings) {
  const double font = settings.font_px;
  const double line_width = static_cast<double>(settings.line_width_pct) * settings.width / 100.0;
  // A zero font only comes from unchecked settings; it gives the lower bound instead of NaN.
  const double words_per_line = font > 0 ? std::max(1.0, line_width / (3.0 * font)) : 1.0;
  // Lines per second times 1.3 font sizes. With 150 wpm, font 33 and a 1000 px line: 2.5 / 10.1 *
  // 33 * 1.3 = 10.6, so 11.
  return round_clamped(wpm / 60.0 / words_per_line * font * 1.3, 10.0, 400.0);
}

uint8_t sensitivity_from_noise(float noise_dbfs) {
  // Noise of -60 or less gives 70, -47.5 gives 50, and -35 or more gives 30. NaN passes through
  // std::clamp, hence the separate test that treats it as the quietest case.
  float t = std::clamp((noise_dbfs + 60.0f) / 25.0f, 0.0f, 1.0f);
  if (std::isnan(t)) t = 0.0f;
  const float s = std::round(70.0f - 40.0f * t);
  return static_cast<uint8_t>(std::clamp(s, 0.0f, 255.0f));
}

Result<CalibrationResult> calibration_result(uint64_t words, uint32_t millis, float noise_dbfs,
                                             const ReaderSettings& reader) {
  VQ_TRY(ReaderSettings checked, validate_reader_settings(reader));
  VQ_TRY(Calibration calibration, calibrate(words, millis, noise_dbfs));
  CalibrationResult r;
  r.calibration = calibration;
  r.font_px = fit_font_px(calibration.wpm, checked.width, checked.line_width_pct);
  ReaderSettings refitted = checked;
  // speed_from_wpm reads the font from the settings, and checked still holds the old one.
  refitted.font_px = r.font_px;
  r.speed_px_s = speed_from_wpm(calibration.wpm, refitted);
  r.sensitivity = sensitivity_from_noise(noise_dbfs);
  return r;
}

nlohmann::ordered_json serialize_calibration_result(const CalibrationResult& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["calibration"] = serialize_calibration(r.calibration);
  out["speedPxS"] = r.speed_px_s;
  out["fontPx"] = r.font_px;
  out["sensitivity"] = r.sensitivity;
  return out;
}

}  // namespace vq::app
