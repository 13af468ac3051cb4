#pragma once
// The follow worker: the thread that turns live speech into reader movement. It keeps a short audio
// window around each utterance, decodes it every 16,000 new samples of speech and once more when
// speech ends, merges the decoded words, steps the follower over each new word and sends
// "speech-follow" to the reader. A recorded reading is stored as a rehearsal at the end and on each
// restart ("rehearsal-saved" to main); a worker that cannot recognise speech sends "follow-failed"
// to main, but only while its session is still the active one.
// run_follow_worker is the body of the thread named "follow"; nothing else touches its session.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vq/app_core/follow_channel.h"
#include "vq/app_core/profile_commands.h"
#include "vq/app_core/reader_state.h"
#include "vq/app_core/rehearsal_store.h"
#include "vq/app_core/script_id_holds.h"
#include "vq/app_core/word_merge.h"
#include "vq/base/clock.h"
#include "vq/base/event_sink.h"
#include "vq/base/result.h"
#include "vq/core/audio_events.h"

namespace vq::app {

inline constexpr size_t kPreRollSamples = 4'800;
inline constexpr size_t kSpeakingWindowSamples = 64'000;
inline constexpr size_t kDecodeCadenceSamples = 16'000;
inline constexpr size_t kMinDecodeSamples = 6'400;

// The offline recogniser as the worker sees it. Used only by the worker thread that owns it.
class SpeechRecognizer {
 public:
  virtual ~SpeechRecognizer() = default;
  // The text of 16 kHz mono samples (possibly empty), or none when the engine gives no result.
  virtual std::optional<std::string> transcribe(std::span<const float> samples) = 0;
};

// Verifies the chosen model's files and creates its recogniser; runs on the worker thread.
using RecognizerOpener = std::function<Result<std::unique_ptr<SpeechRecognizer>>()>;

// The long-lived states a follow session works with; every member outlives every worker.
struct FollowServices {
  EventSink& events;
  ReaderStateCell& reader;
  LibraryAccess library;
  std::shared_ptr<SinkSlot> sink_slot;
  FollowState& follow;
  const Clock& clock;
};

struct FollowJob {
  FollowServices services;
  FollowReceiver receiver;
  std::string script;
  RecognizerOpener open_recognizer;
  std::optional<ScriptLink> link;
  uint64_t session_id = 0;
  bool recording = false;
  // Keeps the linked script's id from new scripts until the worker has stored its last rehearsal.
  ScriptIdHold link_hold;
};

// The worker's own record.
struct FollowSession {
  explicit FollowSession(const std::string& script, bool recording);

  MergeState merge;
  std::optional<uint64_t> onset_sample;
  std::vector<float> audio_window;
  size_t new_samples = 0;
  bool had_speech = false;
  bool trimmed = false;
  bool speaking = false;
};

// The body of the "follow" thread; returns when the session ends. Never throws.
void run_follow_worker(FollowJob job);

// Stores what was recorded since `start` (monotonic) and clears it; sends "rehearsal-saved" for a
// stored rehearsal. Nothing is stored without words, without a user, or when the store declines.
void save_follow_rehearsal(FollowServices& services, FollowSession& session, std::chrono::nanoseconds start,
                           const std::optional<ScriptLink>& link);

// After a worker ended abnormally: while it is still the active session, detaches the audio sink,
// drops the session's sender and sends "follow-failed" "engine" to main.
void report_follow_failed(FollowServices& services, uint64_t session_id, bool ended_normally);

}  // namespace vq::app
