#pragma once
// VoicePredictor: the probability that a 16 ms frame of 16 kHz mono audio (256 samples in [-1, 1])
// holds speech. A predictor keeps its history between frames, so it must be given every frame in
// order. One instance belongs to one thread (the capture thread).

#include <memory>
#include <span>

#include "vq/base/result.h"

namespace vq::platform {

inline constexpr size_t kVoicePredictorFrame = 256;

class VoicePredictor {
 public:
  virtual ~VoicePredictor() = default;
  // A probability from 0 to 1; NaN when the model could not be run on this frame.
  virtual float predict(std::span<const float, kVoicePredictorFrame> frame) = 0;
};

// Silero VAD v5 with its model built into the program. Fails with the runtime's error text when
// ONNX Runtime cannot load the model.
Result<std::unique_ptr<VoicePredictor>> make_silero_voice_predictor();

}  // namespace vq::platform
