#pragma once
// How audio and its events leave the capture thread, and how voice settings reach it.
// - AudioSink receives the 16 kHz speech samples (attached by the follow session through SinkSlot);
// - AudioEventSink receives gate changes, no-sound and level reports on the capture thread and
//   stream failures on the capture layer's own thread, so it must be safe from several threads;
// - LiveVoiceSettings are three atomics the capture thread reads once per chunk, without a lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <variant>

#include "vq/core/voice_settings.h"

namespace vq {

struct GateEvent {
  bool speaking = false;
  uint64_t position = 0;  // 48 kHz samples since the VoiceGate was made, at the end of the deciding frame
  bool operator==(const GateEvent&) const = default;
};
struct NoSoundEvent {
  bool no_sound = false;
  bool operator==(const NoSoundEvent&) const = default;
};
struct LevelEvent {
  bool speaking = false;
  float dbfs = -180.0f;
  uint32_t dropped = 0;
  bool operator==(const LevelEvent&) const = default;
};
struct FailedEvent {
  bool operator==(const FailedEvent&) const = default;
};
using AudioEvent = std::variant<GateEvent, NoSoundEvent, LevelEvent, FailedEvent>;

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // A run of mono 16 kHz samples in [-1, 1], whole 256-sample frames, never empty. Any thread; the
  // run is only valid during the call.
  virtual void accept(std::span<const float> samples) = 0;
};

class AudioEventSink {
 public:
  virtual ~AudioEventSink() = default;
  // Called concurrently from the capture thread and the capture layer's thread.
  virtual void accept(const AudioEvent& event) = 0;
};

// The slot through which the follow session attaches its sink. The lock is held only to replace
// the sink or to take a share of it; the sink is always called outside the lock.
struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<AudioSink> sink;  // guarded by mutex
};

// Replaces the slot's sink (or clears it). Any thread.
void set_audio_sink(SinkSlot& slot, std::shared_ptr<AudioSink> sink);
// A share of the slot's current sink, or null. Any thread.
std::shared_ptr<AudioSink> current_audio_sink(SinkSlot& slot);

// The live form of the profile's voice settings. Fields are independent: a reader may see a mix of
// old and new values for one chunk, which is accepted.
struct LiveVoiceSettings {
  std::atomic<bool> denoise{VoiceSettings{}.denoise};
  std::atomic<uint8_t> sensitivity{VoiceSettings{}.sensitivity};
  std::atomic<uint32_t> silence_ms{VoiceSettings{}.silence_ms};

  VoiceSettings snapshot() const {
    return {denoise.load(std::memory_order_relaxed), sensitivity.load(std::memory_order_relaxed),
            silence_ms.load(std::memory_order_relaxed)};
  }
  void store(const VoiceSettings& s) {
    denoise.store(s.denoise, std::memory_order_relaxed);
    sensitivity.store(s.sensitivity, std::memory_order_relaxed);
    silence_ms.store(s.silence_ms, std::memory_order_relaxed);
  }
};

}  // namespace vq
