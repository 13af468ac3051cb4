#pragma once
// NoiseFilter: noise suppression on 10 ms frames of 48 kHz mono audio in 16-bit scale (full scale
// 32,768). A filter keeps its state from frame to frame, so it must be given frames in order.
// One instance belongs to one thread (the capture thread).

#include <memory>
#include <span>

#include "vq/base/result.h"

namespace vq::platform {

inline constexpr size_t kNoiseFilterFrame = 480;

class NoiseFilter {
 public:
  virtual ~NoiseFilter() = default;
  // Writes the denoised frame into `out`; values beyond the 16-bit range are clipped.
  virtual void process(std::span<const float, kNoiseFilterFrame> in,
                       std::span<float, kNoiseFilterFrame> out) = 0;
};

// WebRTC audio processing's noise suppression (high level), with every other stage off.
// Fails only when the library cannot set itself up.
Result<std::unique_ptr<NoiseFilter>> make_webrtc_noise_filter();

}  // namespace vq::platform
