#pragma once
// Capture control: the long-lived AudioState, which owns at most one running capture thread (and
// the captures given up at their start, until they end), the live voice settings and the sink
// slot, and the start, stop and switch operations behind the audio commands. Start and switch
// block their caller (a command thread) until the capture thread reports, up to the start timeout,
// holding the thread slot's lock; stop holds it only to take the thread out. Any thread may call
// these.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vq/base/clock.h"
#include "vq/base/result.h"
#include "vq/core/audio_events.h"
#include "vq/core/capture_thread.h"
#include "vq/core/guarded.h"
#include "vq/core/voice_gate.h"
#include "vq/platform/capture_layer.h"

namespace vq {

inline constexpr size_t kCaptureThreadStack = 2 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kAudioStartTimeout{5000};
// How long join_audio_threads waits for the captures given up at their start; one still opening
// its device then is let go, cut off from the event sink its owner is about to destroy.
inline constexpr std::chrono::milliseconds kGivenUpCaptureWait{1000};

// The capture's events pass through here, so that a capture let go can be cut off from its sink.
// Any thread.
class SeverableEvents final : public AudioEventSink {
 public:
  explicit SeverableEvents(std::shared_ptr<AudioEventSink> target) : target_(std::move(target)) {}
  void accept(const AudioEvent& event) override;
  // Waits for an event under way; later ones go nowhere.
  void sever();

 private:
  std::mutex mutex_;
  std::shared_ptr<AudioEventSink> target_;  // guarded by mutex_
};

// The handle of one running capture thread. Move-only; a handle that is let go detaches its thread.
class AudioThread {
 public:
  AudioThread(std::string info, std::shared_ptr<std::atomic<bool>> stop, pthread_t thread,
              std::shared_ptr<std::atomic<bool>> panicked, std::shared_ptr<SeverableEvents> events = nullptr);
  AudioThread(AudioThread&& other) noexcept;
  AudioThread& operator=(AudioThread&&) = delete;
  AudioThread(const AudioThread&) = delete;
  ~AudioThread();

  const std::string& info() const { return info_; }
  void set_info(std::string info) { info_ = std::move(info); }
  // Sets the stop flag and waits for the thread; "audio thread panicked" when it ended by an exception.
  Result<void> stop_and_join();
  // Sets the stop flag and lets the thread end by itself.
  void stop_and_detach();
  // Sets the stop flag only.
  void request_stop() const { stop_->store(true); }
  // True when the thread has ended (it is joined then) or there is none; never waits.
  bool try_join();
  // Sets the stop flag and waits until `deadline` (CLOCK_REALTIME) for the thread. One that has not
  // ended by then is cut off from its events and let go; false then.
  bool stop_and_join_until(const timespec& deadline);

 private:
  std::string info_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::optional<pthread_t> thread_;
  std::shared_ptr<std::atomic<bool>> panicked_;
  std::shared_ptr<SeverableEvents> events_;  // none for a thread made without one
};

struct AudioState {
  AudioState(std::shared_ptr<platform::CaptureLayer> layer, VoiceEngines engines, const Clock& clock);
  AudioState(const AudioState&) = delete;
  AudioState& operator=(const AudioState&) = delete;
  // Stops every capture thread (join_audio_threads): they use what their owner holds.
  ~AudioState();

  std::shared_ptr<platform::CaptureLayer> layer;
  VoiceEngines engines;
  const Clock& clock;
  std::chrono::milliseconds start_timeout = kAudioStartTimeout;
  std::shared_ptr<SinkSlot> sink_slot = std::make_shared<SinkSlot>();
  Guarded<std::optional<AudioThread>> thread_slot;
  std::shared_ptr<LiveVoiceSettings> live_settings = std::make_shared<LiveVoiceSettings>();
  // Captures given up at their start, told to stop and still owned until they end: a late thread
  // still opens its device and holds the event sink, whose windows its owner destroys.
  std::mutex given_up_mutex;
  std::list<AudioThread> given_up;  // guarded by given_up_mutex
};

struct AudioSwitchResult {
  std::string info;
  float gap_ms = 0;
};

// Starts a capture thread and waits for its start report: the AudioThread, the report's failure
// text, or "audio thread did not start" (timeout, or the thread ended without reporting).
Result<AudioThread> spawn_audio_thread(AudioState& state, const std::optional<std::string>& device_id,
                                       std::shared_ptr<AudioEventSink> events);
// "audio already running" while one runs; otherwise the info text of the new capture.
Result<std::string> start_audio(AudioState& state, const std::optional<std::string>& device_id,
                                std::shared_ptr<AudioEventSink> events);
Result<void> stop_audio(AudioThread thread);
// Stops the running capture and waits for it, then for the captures given up at their start up to
// kGivenUpCaptureWait; those still opening their device are let go, cut off from their events, and
// touch nothing of `state` or its clock from then on.
void join_audio_threads(AudioState& state);
// Stops the running capture and starts on `device_id`; on failure reopens `previous_id` and
// returns the new device's error.
Result<AudioSwitchResult> switch_audio(AudioState& state, const std::optional<std::string>& device_id,
                                       const std::optional<std::string>& previous_id,
                                       std::shared_ptr<AudioEventSink> events);

}  // namespace vq
