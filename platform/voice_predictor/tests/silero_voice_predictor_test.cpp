/*
 * Runs the real predictor on synthesised speech and checks its scores and the separation of its
 * instances. The first test pads each utterance with silence, feeds all frames in order through
 * one predictor and sorts the scores by where each frame lies. The second compares two instances
 * while a third has already heard speech. Both need espeak-ng and sox, and stop at the size check
 * when no speech comes back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "vq/platform/voice_predictor.h"
#include "vq/testing/speech_for_testing.h"

namespace vq::platform {
namespace {

struct Scores {
  std::vector<float> speech;   // frames inside the spoken stretch
  std::vector<float> silence;  // frames of the leading and trailing silence
};

// One second of silence, the speech, one second of silence; every frame scored in order.
Scores score_padded(VoicePredictor& p, const std::vector<float>& speech) {
  // One second at 16 kHz. Frames 0 to 61 end by sample 15,872 and count as silence; the next,
  // 15,872 to 16,128, straddles the edge and is scored but kept in neither list.
  constexpr size_t kPad = 16'000;
  std::vector<float> audio(kPad, 0.0f);
  audio.insert(audio.end(), speech.begin(), speech.end());
  audio.resize(audio.size() + kPad, 0.0f);
  Scores s;
  for (size_t start = 0; start + kVoicePredictorFrame <= audio.size(); start += kVoicePredictorFrame) {
    float prob =
        p.predict(std::span<const float, kVoicePredictorFrame>(audio.data() + start, kVoicePredictorFrame));
    // A NaN from a failed run fails both comparisons, so it cannot pass as a low score.
    EXPECT_GE(prob, 0.0f);
    EXPECT_LE(prob, 1.0f);
    size_t end = start + kVoicePredictorFrame;
    // Silence well away from the speech (the model needs a few frames to let go).
    if (end <= kPad || start >= kPad + speech.size() + 4'000) s.silence.push_back(prob);
    if (start >= kPad && end <= kPad + speech.size()) s.speech.push_back(prob);
  }
  return s;
}

TEST(SileroVoicePredictorTest, ScoresSynthesisedSpeechHighAndSilenceLow) {
  struct Row {
    const char* voice;
    const char* text;
  };
  const Row rows[] = {
      {"en", "Good evening everyone, thank you for coming to the rehearsal tonight."},
      {"es", "Buenas noches a todos, gracias por venir al ensayo de esta noche."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.voice);
    auto speech = vq::testing::speech_for_testing(row.text, row.voice, 16'000);
    ASSERT_GT(speech.size(), 16'000u) << "espeak-ng or sox failed";
    auto predictor = make_silero_voice_predictor();
    ASSERT_TRUE(predictor) << predictor.error().message;
    auto s = score_padded(**predictor, speech);
    ASSERT_FALSE(s.speech.empty());
    ASSERT_FALSE(s.silence.empty());
    float max_silence = *std::max_element(s.silence.begin(), s.silence.end());
    size_t loud = static_cast<size_t>(
        std::count_if(s.speech.begin(), s.speech.end(), [](float p) { return p > 0.5f; }));
    EXPECT_LT(max_silence, 0.1f);
    // Speech has pauses between words; most of its frames still score high.
    EXPECT_GT(loud * 2, s.speech.size()) << loud << " of " << s.speech.size();
  }
}

TEST(SileroVoicePredictorTest, NewInstanceStartsWithClearedHistory) {
  auto speech = vq::testing::speech_for_testing("Hello there", "en", 16'000);
  ASSERT_GT(speech.size(), 4'096u);
  auto a = make_silero_voice_predictor();
  auto b = make_silero_voice_predictor();
  ASSERT_TRUE(a && b);
  // Samples 2,048 to 2,303, inside the 4,096 guaranteed above.
  std::vector<float> frame(speech.begin() + 2'048, speech.begin() + 2'048 + kVoicePredictorFrame);
  for (int i = 0; i < 20; ++i) (*a)->predict(std::span<const float, kVoicePredictorFrame>(frame.data(), 256));
  auto c = make_silero_voice_predictor();
  ASSERT_TRUE(c);
  std::vector<float> zeros(kVoicePredictorFrame, 0.0f);
  // Exact equality is meant: b was made before a's twenty frames and c after them, so any history
  // shared between instances would show here.
  EXPECT_EQ((*b)->predict(std::span<const float, 256>(zeros.data(), 256)),
            (*c)->predict(std::span<const float, 256>(zeros.data(), 256)));
}

}  // namespace
}  // namespace vq::platform
