// WebRTC audio processing 0.3 as a noise filter. The library works on 10 ms frames of 16-bit
// samples in an AudioFrame; at 48 kHz it splits the frame into bands itself. Every stage other
// than noise suppression stays off (its defaults include none that we want: no gain control, no
// high-pass filter), and the stream delay is never set since there is no echo canceller.

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>

#include "vq/platform/noise_filter.h"

namespace vq::platform {
namespace {

class WebRtcNoiseFilter final : public NoiseFilter {
 public:
  explicit WebRtcNoiseFilter(std::unique_ptr<webrtc::AudioProcessing> apm) : apm_(std::move(apm)) {
    frame_.sample_rate_hz_ = 48'000;
    frame_.num_channels_ = 1;
    frame_.samples_per_channel_ = kNoiseFilterFrame;
  }

  void process(std::span<const float, kNoiseFilterFrame> in,
               std::span<float, kNoiseFilterFrame> out) override {
    for (size_t i = 0; i < kNoiseFilterFrame; ++i) {
      float v = std::isnan(in[i]) ? 0.0f : std::clamp(in[i], -32768.0f, 32767.0f);
      frame_.data_[i] = static_cast<int16_t>(std::lrint(v));
    }
    frame_.sample_rate_hz_ = 48'000;
    frame_.num_channels_ = 1;
    frame_.samples_per_channel_ = kNoiseFilterFrame;
    if (apm_->ProcessStream(&frame_) != webrtc::AudioProcessing::kNoError) {
      std::copy(in.begin(), in.end(), out.begin());
      return;
    }
    for (size_t i = 0; i < kNoiseFilterFrame; ++i) out[i] = static_cast<float>(frame_.data_[i]);
  }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  webrtc::AudioFrame frame_;
};

}  // namespace

Result<std::unique_ptr<NoiseFilter>> make_webrtc_noise_filter() {
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  if (!apm) return unexpected("noise filter unavailable");
  if (apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) !=
          webrtc::AudioProcessing::kNoError ||
      apm->noise_suppression()->Enable(true) != webrtc::AudioProcessing::kNoError)
    return unexpected("noise filter unavailable");
  return std::unique_ptr<NoiseFilter>(std::make_unique<WebRtcNoiseFilter>(std::move(apm)));
}

}  // namespace vq::platform
