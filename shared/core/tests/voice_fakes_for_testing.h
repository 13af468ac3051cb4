#pragma once
// Scripted stand-ins for the noise filter and the voice predictor.

#include <deque>
#include <memory>
#include <mutex>

#include "vq/core/voice_gate.h"

namespace vq::testing {

// Returns the scripted probabilities in order, then `rest`.
class ScriptedPredictor final : public platform::VoicePredictor {
 public:
  explicit ScriptedPredictor(std::deque<float> script = {}, float rest = 0.0f)
      : script_(std::move(script)), rest_(rest) {}
  float predict(std::span<const float, platform::kVoicePredictorFrame>) override {
    ++n_frames;
    if (script_.empty()) return rest_;
    float p = script_.front();
    script_.pop_front();
    return p;
  }
  size_t n_frames = 0;

 private:
  std::deque<float> script_;
  float rest_;
};

// A voice predictor that hears voice in any frame louder than a threshold.
class LoudnessPredictor final : public platform::VoicePredictor {
 public:
  float predict(std::span<const float, platform::kVoicePredictorFrame> frame) override {
    float peak = 0;
    for (float s : frame) peak = std::max(peak, std::abs(s));
    return peak > 0.1f ? 0.9f : 0.0f;
  }
};

// Halves every sample, so tests can tell filtered audio from the raw frame.
class HalvingFilter final : public platform::NoiseFilter {
 public:
  void process(std::span<const float, platform::kNoiseFilterFrame> in,
               std::span<float, platform::kNoiseFilterFrame> out) override {
    ++n_frames;
    for (size_t i = 0; i < in.size(); ++i) out[i] = in[i] * 0.5f;
  }
  size_t n_frames = 0;
};

inline VoiceEngines loudness_engines() {
  return VoiceEngines{
      [] { return std::unique_ptr<platform::NoiseFilter>(std::make_unique<HalvingFilter>()); },
      []() -> Result<std::unique_ptr<platform::VoicePredictor>> {
        return std::unique_ptr<platform::VoicePredictor>(std::make_unique<LoudnessPredictor>());
      }};
}

}  // namespace vq::testing
