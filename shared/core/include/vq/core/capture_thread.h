#pragma once
// The capture thread: opens the input device through the CaptureLayer, reports once whether that
// worked, then turns each chunk from the layer's callback into 48 kHz audio, runs it through the
// VoiceGate, hands 16 kHz frames to the attached sink and relays events, with a level report at
// least 100 ms apart. The building blocks here (queue, callbacks, resampler) are also used by tests.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vq/base/clock.h"
#include "vq/base/result.h"
#include "vq/core/audio_events.h"
#include "vq/core/voice_gate.h"
#include "vq/platform/capture_layer.h"

namespace vq {

inline constexpr size_t kCaptureQueueChunks = 64;
inline constexpr size_t kMaxDeviceIdBytes = 512;

using Chunk = std::vector<float>;

// Bounded chunk queue between the layer's callback (one producer) and the capture thread (one
// consumer): a single-producer, single-consumer ring of kCaptureQueueChunks slots. The producer side
// takes no lock and never waits (the capture layer's timing must not depend on the consumer); the
// consumer sleeps on a futex word that the producer bumps.
class CaptureQueue {
 public:
  enum class Receive { kChunk, kTimeout, kClosed };

  // Producer only. False (the chunk is dropped) when full or when the consumer is gone.
  bool offer(Chunk chunk);
  // Consumer only. Waits up to `wait` for a chunk; kClosed once the producer is gone and empty.
  Receive receive(Chunk& out, std::chrono::milliseconds wait);
  // Producer only.
  void close_producer();
  // Consumer only: later offers are refused; what is queued is dropped.
  void close_consumer();
  size_t size() const;

 private:
  void wake_consumer();

  std::array<Chunk, kCaptureQueueChunks> slots_;
  // Free-running indexes; the slot of index i is i % kCaptureQueueChunks (a divisor of 2^32).
  std::atomic<uint32_t> head_{0};    // next slot to read; written by the consumer
  std::atomic<uint32_t> tail_{0};    // next slot to write; written by the producer
  std::atomic<uint32_t> signal_{0};  // futex word, bumped on every offer and on close
  std::atomic<bool> consumer_sleeping_{false};
  std::atomic<bool> producer_gone_{false};
  std::atomic<bool> consumer_gone_{false};
};

// The producer end held by a data callback: closes the queue's producer side when released.
class CaptureProducer {
 public:
  CaptureProducer(std::shared_ptr<CaptureQueue> queue, std::shared_ptr<std::atomic<uint32_t>> dropped,
                  uint16_t channels);
  CaptureProducer(const CaptureProducer&) = delete;
  CaptureProducer& operator=(const CaptureProducer&) = delete;
  ~CaptureProducer();

  // Mixes interleaved frames down to mono (sum / channels) and offers the chunk.
  void on_capture_f32(std::span<const float> buffer);
  void on_capture_i16(std::span<const int16_t> buffer);
  void offer_chunk(Chunk chunk);

 private:
  std::shared_ptr<CaptureQueue> queue_;
  std::shared_ptr<std::atomic<uint32_t>> dropped_;
  uint16_t channels_;
};

// Linear interpolation from the device rate to 48 kHz, lagging the input by one sample.
class Resampler {
 public:
  explicit Resampler(uint32_t device_rate);
  bool active() const { return active_; }
  double offset() const { return offset_; }
  // The 48 kHz samples of one chunk (the chunk itself when not active). The span stays valid until
  // the next call.
  std::span<const float> process(std::span<const float> chunk);

 private:
  bool active_;
  double step_;
  double offset_ = 0.0;
  float last_sample_ = 0.0f;
  std::vector<float> output_;
};

// One start report from the capture thread to its starter; the starter may stop waiting.
class StartReport {
 public:
  // Returns false when the starter no longer waits.
  bool send(Result<std::string> report);
  // The sender is gone without a report (the thread ended early).
  void sender_gone();
  // Waits until `timeout`; none when it passed or the sender left without a report.
  std::optional<Result<std::string>> wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<Result<std::string>> report_;  // guarded by mutex_
  bool sender_gone_ = false;                   // guarded by mutex_
  bool receiver_gone_ = false;                 // guarded by mutex_
};

// Everything a capture thread is started with.
struct CaptureJob {
  std::shared_ptr<platform::CaptureLayer> layer;
  VoiceEngines engines;
  const Clock* clock = nullptr;  // outlives every capture thread
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<LiveVoiceSettings> live;
  std::shared_ptr<AudioEventSink> events;
  std::shared_ptr<StartReport> report;
  std::optional<std::string> device_id;
  std::shared_ptr<SinkSlot> sink_slot;
};

// "device id too long", "invalid device id", "device not found", "no input device".
Result<platform::CaptureDevice> find_capture_device(platform::CaptureLayer& layer,
                                                    const std::optional<std::string>& device_id);
// The layer's name of the device, else "unknown device".
std::string audio_device_name(const platform::CaptureDevice& device);

// The body of a capture thread (see the header comment). Returns when stopped or when the layer
// ends the stream; reports only through the start report and the sinks.
void run_audio_thread(CaptureJob job);

// The stream error callback: route changes, refused real-time scheduling and xruns are ignored;
// every other error becomes one Failed event.
void on_stream_error(AudioEventSink& events, const platform::CaptureError& error);

}  // namespace vq
