#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "vq/platform/noise_filter.h"
#include "vq/testing/speech_for_testing.h"

namespace vq::platform {
namespace {

double level_db(const std::vector<float>& x, size_t begin, size_t end) {
  double sum = 0;
  for (size_t i = begin; i < end; ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(sum / static_cast<double>(end - begin) + 1e-30);
}

// Speech framed by two seconds of white noise on each side, all in 16-bit scale.
TEST(WebRtcNoiseFilterTest, LowersNoiseOnlyStretchByTenDecibels) {
  auto speech = vq::testing::speech_for_testing("Thank you all for being here this evening.", "en", 48'000);
  ASSERT_GT(speech.size(), 48'000u);
  constexpr size_t kPad = 96'000;
  std::vector<float> input(kPad + speech.size() + kPad, 0.0f);
  for (size_t i = 0; i < speech.size(); ++i) input[kPad + i] = speech[i] * 0.5f * 32768.0f;
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.02f * 32768.0f);
  for (float& s : input) s += noise(rng);
  input.resize(input.size() / kNoiseFilterFrame * kNoiseFilterFrame);

  auto filter = make_webrtc_noise_filter();
  ASSERT_TRUE(filter) << filter.error().message;
  std::vector<float> output(input.size());
  for (size_t at = 0; at < input.size(); at += kNoiseFilterFrame) {
    (*filter)->process(std::span<const float, kNoiseFilterFrame>(input.data() + at, kNoiseFilterFrame),
                       std::span<float, kNoiseFilterFrame>(output.data() + at, kNoiseFilterFrame));
  }
  // The trailing noise, once the filter has learnt it; a little after the speech ends.
  size_t begin = kPad + speech.size() + 24'000;
  size_t end = input.size();
  double before = level_db(input, begin, end);
  double after = level_db(output, begin, end);
  RecordProperty("noise_reduction_db", std::to_string(before - after));
  EXPECT_LE(after, before - 10.0) << "before " << before << " dB, after " << after << " dB";
  // The speech itself survives: its stretch stays well above the filtered noise.
  EXPECT_GT(level_db(output, kPad, kPad + speech.size()), after + 10.0);
}

}  // namespace
}  // namespace vq::platform
