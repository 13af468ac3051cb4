/*
 * Cuts audio chunks of arbitrary length into fixed frames, measures their level, optionally
 * denoises them, averages three samples into one and scores the result with a voice predictor.
 * ActivityGate turns the scores into a speaking state, and VoiceGate appends events for its
 * changes and for long quiet stretches to the caller's vector. Leftover samples wait in input_ and
 * pending_ for the next call, so chunks must arrive in order. There is no locking, so calls on one
 * object must not overlap.
 */
#include "vq/core/voice_gate.h"

#include <algorithm>
#include <cmath>

#include "vq/base/diag.h"

namespace vq {

// Higher sensitivity lowers the bar linearly: 0 gives 0.9, 50 gives 0.5 and 100 gives 0.1.
float gate_threshold(uint8_t sensitivity) {
  float s = static_cast<float>(sensitivity);
  float t = s * -0.8f;
  t = t / 100.0f;
  return t + 0.9f;
}

uint32_t gate_start_frames(uint8_t sensitivity) {
  if (sensitivity < 25) return 4;
  if (sensitivity < 50) return 3;
  return 2;
}

// Rounds up to whole frames of 16 ms, so 200 gives 13 and 320 gives 20. Testing the remainder
// avoids the overflow that adding 15 first could cause.
uint32_t gate_stop_frames(uint32_t silence_ms) { return silence_ms / 16 + (silence_ms % 16 != 0 ? 1 : 0); }

ActivityGate::ActivityGate(std::unique_ptr<platform::VoicePredictor> predictor, uint8_t sensitivity,
                           uint32_t silence_ms)
    : predictor_(std::move(predictor)) {
  configure(sensitivity, silence_ms);
}

// Leaves speaking_ and run_ alone, so a run already counted is measured against the new limits
// from the next frame on.
void ActivityGate::configure(uint8_t sensitivity, uint32_t silence_ms) {
  threshold_ = gate_threshold(sensitivity);
  start_frames_ = gate_start_frames(sensitivity);
  stop_frames_ = gate_stop_frames(silence_ms);
}

std::optional<bool> ActivityGate::gate_frame(std::span<const float, kFrame16k> frame) {
  float p = predictor_ ? predictor_->predict(frame) : std::nanf("");
  bool voice = p > threshold_;  // NaN compares false: not voice
  // One frame that agrees with the current state discards the run, so only consecutive contrary
  // frames flip it. Starting silent with a limit of 3, voice, voice, quiet, voice leaves run_ at
  // 1.
  if (voice == speaking_) {
    run_ = 0;
    return std::nullopt;
  }
  ++run_;
  if (run_ < (speaking_ ? stop_frames_ : start_frames_)) return std::nullopt;
  speaking_ = !speaking_;
  run_ = 0;
  return speaking_;
}

namespace {

class PassThroughFilter final : public platform::NoiseFilter {
 public:
  void process(std::span<const float, platform::kNoiseFilterFrame> in,
               std::span<float, platform::kNoiseFilterFrame> out) override {
    std::copy(in.begin(), in.end(), out.begin());
  }
};

}  // namespace

// The factories fail differently: a missing noise filter is replaced by a plain copy, while a
// missing predictor is returned as an error.
VoiceEngines default_voice_engines() {
  return VoiceEngines{
      [] {
        auto f = platform::make_webrtc_noise_filter();
        if (f) return std::move(f).value();
        diag::log("audio", "noise filter unavailable, audio passes unfiltered: {}", f.error().message);
        return std::unique_ptr<platform::NoiseFilter>(std::make_unique<PassThroughFilter>());
      },
      []() -> Result<std::unique_ptr<platform::VoicePredictor>> {
        auto p = platform::make_silero_voice_predictor();
        if (p) return std::move(p).value();
        diag::log("audio", "voice predictor unavailable: {}", p.error().message);
        return unexpected(ErrorCode::kUnavailable, "voice detection unavailable: " + p.error().message);
      },
  };
}

VoiceGate::VoiceGate(const VoiceSettings& settings, std::unique_ptr<platform::NoiseFilter> filter,
                     std::unique_ptr<platform::VoicePredictor> predictor)
    : gate_(std::move(predictor), settings.sensitivity, settings.silence_ms),
      denoiser_(filter ? std::move(filter) : std::make_unique<PassThroughFilter>()),
      denoise_(settings.denoise) {
  input_.reserve(4 * kFrame48k);
  pending_.reserve(2 * kFrame16k);
}

void VoiceGate::apply_voice_settings(const VoiceSettings& settings) {
  denoise_ = settings.denoise;
  gate_.configure(settings.sensitivity, settings.silence_ms);
}

void VoiceGate::set_sink_attached(bool attached) {
  sink_attached_ = attached;
  sink_samples_.clear();
}

// The span points into sink_handoff_ and holds until the next call, even while new samples are
// collected.
std::span<const float> VoiceGate::take_sink_samples() {
  sink_handoff_.clear();
  sink_handoff_.swap(sink_samples_);
  return sink_handoff_;
}

void VoiceGate::process_voice_chunk(std::span<const float> samples, std::vector<AudioEvent>& events) {
  input_.insert(input_.end(), samples.begin(), samples.end());
  size_t done = 0;
  while (input_.size() - done >= kFrame48k) {
    process_frame(std::span<float, kFrame48k>(input_.data() + done, kFrame48k), events);
    done += kFrame48k;
  }
  // Erasing once after the loop moves the leftover samples a single time, not once per frame.
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(done));
}

void VoiceGate::process_frame(std::span<float, kFrame48k> frame, std::vector<AudioEvent>& events) {
  samples_48k_ += kFrame48k;

  float sum = 0.0f;
  for (float s : frame) sum += s * s;
  float rms = std::sqrt(sum / static_cast<float>(kFrame48k));
  // The floor keeps log10 away from zero: pure silence reads as -180 dB instead of minus infinity.
  level_dbfs_ = 20.0f * std::log10(std::max(rms, 1e-9f));

  // A NaN level (NaN input) fails the comparison and counts as quiet.
  if (level_dbfs_ > kQuietLevelDbfs) {
    quiet_frames_ = 0;
    if (no_sound_) {
      no_sound_ = false;
      events.emplace_back(NoSoundEvent{false});
    }
  } else {
    if (quiet_frames_ != UINT32_MAX) ++quiet_frames_;
    // no_sound_ limits this to one event per quiet stretch.
    if (quiet_frames_ >= kQuietFramesForNoSound && !no_sound_) {
      no_sound_ = true;
      events.emplace_back(NoSoundEvent{true});
    }
  }

  const float* source = frame.data();
  if (denoise_) {
    for (size_t i = 0; i < kFrame48k; ++i) denoise_in_[i] = frame[i] * 32768.0f;
    denoiser_->process(denoise_in_, denoise_out_);
    for (float& s : denoise_out_) s *= 1.0f / 32768.0f;
    source = denoise_out_.data();
  }

  for (size_t i = 0; i < kFrame48k / 3; ++i) {
    float sum3 = source[3 * i] + source[3 * i + 1];
    sum3 += source[3 * i + 2];
    pending_.push_back(sum3 / 3.0f);
  }

  while (pending_.size() >= kFrame16k) {
    std::array<float, kFrame16k> frame16{};
    for (size_t i = 0; i < kFrame16k; ++i) frame16[i] = std::clamp(pending_[i], -1.0f, 1.0f);
    pending_.erase(pending_.begin(), pending_.begin() + kFrame16k);
    if (sink_attached_) sink_samples_.insert(sink_samples_.end(), frame16.begin(), frame16.end());
    if (auto change = gate_.gate_frame(frame16)) {
      // Each pending sample stands for three input samples, so this is the input position just
      // after the gated frame. With 960 samples counted and 64 pending, it is 960 - 192 = 768.
      uint64_t position = samples_48k_ - 3 * static_cast<uint64_t>(pending_.size());
      events.emplace_back(GateEvent{*change, position});
    }
  }
}

}  // namespace vq
