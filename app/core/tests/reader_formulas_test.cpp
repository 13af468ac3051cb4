/*
 * Pins the formulas that turn a short reading sample into reader settings: words per minute, font
 * size, scroll speed and voice sensitivity. The first tests take each formula alone through tables
 * of inputs and expected values. The last runs them together, where the fitted font feeds the
 * speed, and checks the serialised result.
 */
#include "vq/app_core/reader_formulas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vq/app_core/reader_state.h"

namespace vq::app {
namespace {

// Folds success and failure into one string, so a table needs a single expected column.
std::string text_of(const Result<Calibration>& r) {
  return r ? std::to_string(r->wpm) : "error: " + r.error().message;
}

TEST(CalibrateTest, ThresholdsAndRanges) {
  struct Row {
    uint64_t words;
    uint32_t millis;
    float noise;
    std::string expected;
  };
  // The rate is words * 60000 / millis: 20 words in 30 s give 40, the lowest accepted here, while
  // 19 give 38. A sample needs 10 words and 3000 ms, and that is checked before the rate, as 9
  // words in a minute shows. UINT64_MAX must be refused and not wrap round in the multiplication.
  // Noise may be -120 to 0 inclusive, and NaN is refused.
  const Row rows[] = {
      {10, 3000, -60, "200"},
      {9, 60000, -60, "error: reading too short"},
      {100, 2999, -60, "error: reading too short"},
      {20, 30000, -60, "40"},
      {19, 30000, -60, "error: wpm out of range"},
      {401, 60000, -60, "error: wpm out of range"},
      {30, 3000, -60, "error: wpm out of range"},
      {UINT64_MAX, 3000, -60, "error: wpm out of range"},
      {20, 6000, -120, "200"},
      {20, 6000, 0, "200"},
      {20, 6000, -120.5f, "error: noise_dbfs out of range"},
      {20, 6000, 0.5f, "error: noise_dbfs out of range"},
      {20, 6000, std::nanf(""), "error: noise_dbfs out of range"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.words) + " words in " + std::to_string(row.millis) + " ms, noise " +
                 std::to_string(row.noise));
    EXPECT_EQ(text_of(calibrate(row.words, row.millis, row.noise)), row.expected);
  }
  EXPECT_EQ(calibrate(20, 6000, -42.25f)->noise_dbfs, -42.25f);
}

TEST(ReaderFormulasTest, FontFitAndSpeed) {
  struct FontRow {
    uint32_t wpm, width, pct, expected;
  };
  // At a width of 800 the font shrinks as the pace rises: 44 at 40 wpm, 30 at 130, 22 at 400. The
  // last row leaves a column of 240 * 30% = 72 px.
  const FontRow fonts[] = {
      {130, 800, 100, 30}, {40, 800, 100, 44}, {400, 800, 100, 22}, {200, 3840, 100, 96}, {130, 240, 30, 12},
  };
  for (const FontRow& row : fonts) {
    SCOPED_TRACE(std::to_string(row.wpm) + " wpm, width " + std::to_string(row.width));
    EXPECT_EQ(fit_font_px(row.wpm, row.width, row.pct), row.expected);
  }

  struct SpeedRow {
    uint32_t wpm, width, pct, font, expected;
  };
  const SpeedRow speeds[] = {
      {130, 800, 100, 30, 10},  // 9.5 rounds up to 10, also the lower bound
      {400, 800, 100, 22, 16},
      {200, 3840, 100, 96, 31},
      {400, 240, 30, 96, 400},  // under one word per line counts as one: 866.7 clamps to 400
  };
  for (const SpeedRow& row : speeds) {
    SCOPED_TRACE(std::to_string(row.wpm) + " wpm, font " + std::to_string(row.font));
    ReaderSettings s = initial_reader_settings();
    s.width = row.width;
    s.line_width_pct = row.pct;
    s.font_px = row.font;
    EXPECT_EQ(speed_from_wpm(row.wpm, s), row.expected);
  }
}

TEST(ReaderFormulasTest, SensitivityFollowsTheNoiseFloor) {
  struct Row {
    float noise;
    uint8_t expected;
  };
  // Linear between -60 (70) and -35 (30), losing 1.6 per dB, and flat outside: -50 gives 70 - 10 *
  // 1.6 = 54.
  const Row rows[] = {{-120, 70}, {-60, 70}, {-50, 54}, {-47.5f, 50},
                      {-40, 38},  {-35, 30}, {-10, 30}, {0, 30}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.noise);
    EXPECT_EQ(sensitivity_from_noise(row.noise), row.expected);
  }
}

TEST(CalibrationResultTest, SpeedUsesTheFittedFontAndBadReaderIsRefused) {
  ReaderSettings reader = initial_reader_settings();  // 800 wide, font 28
  // Differs from the fitted 30, so a speed computed from the reader's own font would show.
  reader.font_px = 96;
  auto r = calibration_result(65, 30000, -50, reader);  // 130 wpm
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->font_px, 30u);
  EXPECT_EQ(r->speed_px_s, 10u);  // at font 96 it would be 36
  EXPECT_EQ(serialize_calibration_result(*r).dump(),
            R"({"calibration":{"wpm":130,"noiseDbfs":-50.0},"speedPxS":10,"fontPx":30,"sensitivity":54})");

  reader.width = 100;
  auto bad = calibration_result(9, 30000, -50, reader);  // the reader is checked first
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "width out of range");
}

}  // namespace
}  // namespace vq::app
