#pragma once
// The voice processing chain of one capture: 48 kHz audio in 10 ms frames (level, no-sound watch,
// optional noise suppression), 3:1 decimation to 16 kHz, 16 ms frames through the voice-activity
// gate, and the 16 kHz frames gathered for an attached sink. A VoiceGate is owned and used by one
// capture thread only; nothing in it fails or locks.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vq/core/audio_events.h"
#include "vq/platform/noise_filter.h"
#include "vq/platform/voice_predictor.h"

namespace vq {

inline constexpr size_t kFrame48k = 480;  // 10 ms at 48 kHz
inline constexpr size_t kFrame16k = 256;  // 16 ms at 16 kHz
inline constexpr uint32_t kQuietFramesForNoSound = 500;
inline constexpr float kQuietLevelDbfs = -100.0f;
inline constexpr float kLevelFloorDbfs = -180.0f;

// The gate's parameters from the voice settings.
float gate_threshold(uint8_t sensitivity);
uint32_t gate_start_frames(uint8_t sensitivity);
uint32_t gate_stop_frames(uint32_t silence_ms);

// Decides frame by frame whether the speaker is speaking, with hysteresis in frame counts.
class ActivityGate {
 public:
  ActivityGate(std::unique_ptr<platform::VoicePredictor> predictor, uint8_t sensitivity, uint32_t silence_ms);

  // New parameters from the next frame on; the run and the speaking state carry on.
  void configure(uint8_t sensitivity, uint32_t silence_ms);
  // One decision on a clamped 256-sample frame; the new state when it changed.
  std::optional<bool> gate_frame(std::span<const float, kFrame16k> frame);

  bool speaking() const { return speaking_; }
  uint32_t run() const { return run_; }
  float threshold() const { return threshold_; }
  uint32_t start_frames() const { return start_frames_; }
  uint32_t stop_frames() const { return stop_frames_; }

 private:
  std::unique_ptr<platform::VoicePredictor> predictor_;
  float threshold_ = 0.5f;
  uint32_t start_frames_ = 2;
  uint32_t stop_frames_ = 25;
  uint32_t run_ = 0;
  bool speaking_ = false;
};

// Makes the platform engines of each new VoiceGate; tests script them.
struct VoiceEngines {
  std::function<std::unique_ptr<platform::NoiseFilter>()> make_filter;
  // A predictor that cannot be made fails the capture start with its text: a capture that never
  // hears speech would leave a voice-guided reading standing still without a word.
  std::function<Result<std::unique_ptr<platform::VoicePredictor>>()> make_predictor;
};
// The production engines: WebRTC noise suppression and Silero VAD. A filter that cannot be made is
// replaced by one that passes audio through and logged once per capture; a predictor that cannot be
// made fails with "voice detection unavailable: <reason>".
VoiceEngines default_voice_engines();

class VoiceGate {
 public:
  VoiceGate(const VoiceSettings& settings, std::unique_ptr<platform::NoiseFilter> filter,
            std::unique_ptr<platform::VoicePredictor> predictor);

  // Runs a chunk of mono 48 kHz samples (any length) through the chain, appending events.
  void process_voice_chunk(std::span<const float> samples, std::vector<AudioEvent>& events);
  // New settings between chunks; buffers, counters, histories and the speaking state carry on.
  void apply_voice_settings(const VoiceSettings& settings);
  // A sink came or went: gathering starts or stops with the next 16 ms frame.
  void set_sink_attached(bool attached);
  // The gathered 16 kHz frames, oldest first; leaves none behind. The view holds until the next
  // take: the two buffers trade places, so a running capture allocates nothing for its sink.
  std::span<const float> take_sink_samples();

  float level_dbfs() const { return level_dbfs_; }
  bool speaking() const { return gate_.speaking(); }
  uint64_t samples_48k() const { return samples_48k_; }
  const ActivityGate& gate() const { return gate_; }

 private:
  void process_frame(std::span<float, kFrame48k> frame, std::vector<AudioEvent>& events);

  std::vector<float> input_;
  std::vector<float> pending_;
  std::vector<float> sink_samples_;
  std::vector<float> sink_handoff_;
  uint32_t quiet_frames_ = 0;
  bool no_sound_ = false;
  ActivityGate gate_;
  std::unique_ptr<platform::NoiseFilter> denoiser_;
  std::array<float, kFrame48k> denoise_in_{};
  std::array<float, kFrame48k> denoise_out_{};
  uint64_t samples_48k_ = 0;
  float level_dbfs_ = kLevelFloorDbfs;
  bool denoise_ = true;
  bool sink_attached_ = false;
};

}  // namespace vq
