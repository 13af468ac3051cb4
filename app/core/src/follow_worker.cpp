/*
 * Runs one follow session: takes messages from the channel, decodes a sliding window of audio and
 * merges the words into the position in the script. Each message is handled to the end before the
 * next, so the session state needs no lock. Changes of status or position go out as events after
 * each message. When the channel closes or the merge stops, the rehearsal is saved, and a failure
 * is reported if this session is still the current one.
 */
#include "vq/app_core/follow_worker.h"

#include <algorithm>
#include <limits>

#include "vq/base/diag.h"
#include "vq/core/events.h"
#include "vq/core/strict_json.h"
#include "vq/core/words.h"

namespace vq::app {

namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

// Stays at the maximum instead of wrapping, since a wrapped sample count would put the onset in
// the wrong place.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Drops the oldest samples: with n = 3, a window of 5 loses its first 2, and a shorter window is
// left alone.
void keep_last(std::vector<float>& window, size_t n) {
  if (window.size() > n) window.erase(window.begin(), window.end() - static_cast<ptrdiff_t>(n));
}

// Refers to the job rather than copying it, so the job must outlive the worker. The script stays
// in the job because a restart builds a new session from it.
class Worker {
 public:
  explicit Worker(FollowJob& job) : job_(job), s_(job.services), session_(job.script, job.recording) {}

  // True when the loop ended because the channel closed.
  bool run(SpeechRecognizer& recognizer) {
    recognizer_ = &recognizer;
    start_ = s_.clock.monotonic();
    for (;;) {
      std::optional<FollowMessage> message = job_.receiver.receive();
      if (!message) return true;
      // Reset per message, so a relocation is reported with the message that caused it and not
      // again with the next.
      relocated_ = false;
      std::visit([this](auto& m) { handle(m); }, *message);
      after_message();
      // A stop from the merge counts as an abnormal end, unlike a closed channel.
      if (session_.merge.stopped) return false;
    }
  }

  void finish() { save_follow_rehearsal(s_, session_, start_, job_.link); }

 private:
  // A recogniser that returns no text is still passed to the merge, as an empty view. That view
  // points into the local text, which therefore has to live until the loop ends.
  void decode(std::span<const float> samples, bool trimmed, bool final) {
    std::optional<std::string> text = recognizer_->transcribe(samples);
    std::optional<std::string_view> view;
    if (text) view = *text;
    for (StepOutcome o : merge_recognized_words(session_.merge, view, trimmed, final)) {
      if (o == StepOutcome::kRelocated) relocated_ = true;
    }
  }

  void handle(FollowAudio& audio) {
    if (session_.merge.stopped) return;
    const size_t count = audio.samples.size();
    session_.merge.total_samples = saturating_add(session_.merge.total_samples, count);
    session_.audio_window.insert(session_.audio_window.end(), audio.samples.begin(), audio.samples.end());
    // In silence only a short pre-roll is kept, so the start of a word spoken just before the gate
    // opens is still decoded. While speaking, the window may grow to the larger limit.
    size_t limit = kPreRollSamples;
    if (session_.speaking) {
      session_.new_samples += count;
      session_.had_speech = true;
      limit = kSpeakingWindowSamples;
    }
    if (session_.audio_window.size() > limit) {
      keep_last(session_.audio_window, limit);
      // Marks that the start of the speech has been cut off; trimming the pre-roll in silence
      // loses no speech and is not marked.
      if (session_.speaking) session_.trimmed = true;
    }
    // Decodes after enough new samples rather than on every block. If the window is still too
    // short, the count is kept and the next block tries again.
    if (session_.new_samples >= kDecodeCadenceSamples && session_.audio_window.size() >= kMinDecodeSamples) {
      session_.new_samples = 0;
      decode(session_.audio_window, session_.trimmed, false);
    }
  }

  void handle(FollowGate& gate) {
    // A repeated gate must not count as an edge, or it would clear the tail in the middle of
    // speech.
    if (gate.speaking == session_.speaking) return;
    session_.speaking = gate.speaking;
    session_.merge.follower.set_speaking(gate.speaking);
    if (gate.speaking) {
      // Only the first onset is kept; the saved times are measured from it.
      if (session_.merge.recording && !session_.onset_sample)
        session_.onset_sample = session_.merge.total_samples;
      session_.merge.tail.clear();
      return;
    }
    std::optional<std::vector<float>> last;
    // Copied before the window is cut back to the pre-roll, so the final decode gets the whole
    // utterance.
    if (session_.had_speech && session_.audio_window.size() >= kMinDecodeSamples)
      last = session_.audio_window;
    keep_last(session_.audio_window, kPreRollSamples);
    session_.new_samples = 0;
    session_.had_speech = false;
    // Reads the flag and clears it in one step, so the next utterance starts untrimmed while this
    // one is decoded with its own value.
    bool was_trimmed = std::exchange(session_.trimmed, false);
    if (last && !session_.merge.stopped) decode(*last, was_trimmed, true);
    session_.merge.tail.clear();
  }

  // Saves what was said so far as its own rehearsal, then starts over with a new clock start. The
  // last reported status and position are kept, so the jump back to the beginning is seen as a
  // change and sent.
  void handle(FollowRestart&) {
    save_follow_rehearsal(s_, session_, start_, job_.link);
    start_ = s_.clock.monotonic();
    session_ = FollowSession(job_.script, job_.recording);
  }

  void after_message() {
    FollowStatus status = session_.merge.follower.status();
    size_t position = session_.merge.follower.position();
    // Sends nothing when neither value moved, as most audio blocks only fill the window.
    if (status != last_status_ || position != last_position_) {
      (void)s_.reader.with([position](ReaderState& r) { r.raise_furthest(position); });
      (void)events::emit<events::kSpeechFollow>(s_.events, follow_status_text(status),
                                                static_cast<uint64_t>(position), relocated_);
      last_status_ = status;
    }
    last_position_ = position;
  }

  FollowJob& job_;
  FollowServices& s_;
  FollowSession session_;
  SpeechRecognizer* recognizer_ = nullptr;
  std::chrono::nanoseconds start_{0};
  FollowStatus last_status_ = FollowStatus::kSilent;
  size_t last_position_ = 0;
  bool relocated_ = false;
};

}  // namespace

FollowSession::FollowSession(const std::string& script, bool recording) : merge(split_words(script)) {
  merge.recording = recording;
}

// Takes the marks and transcript out of the session, so a second call finds nothing to save. Times
// are shifted to begin at the first speech, and without a transcript nothing is stored.
void save_follow_rehearsal(FollowServices& services, FollowSession& session, std::chrono::nanoseconds start,
                           const std::optional<ScriptLink>& link) {
  uint64_t offset_ms = 0;
  // 16 samples make a millisecond: an onset at sample 48000 gives an offset of 3000 ms.
  if (session.onset_sample) offset_ms = std::min<uint64_t>(*session.onset_sample / 16, kU32Max);
  session.onset_sample.reset();
  std::vector<RehearsalMark> marks = std::exchange(session.merge.marks, {});
  std::vector<std::string> transcript = std::exchange(session.merge.transcript, {});
  // With that offset a mark at 4500 ms becomes 1500, and one at 2000 ms becomes 0 instead of
  // wrapping below zero.
  for (auto& mark : marks) mark.ms = mark.ms > offset_ms ? mark.ms - static_cast<uint32_t>(offset_ms) : 0;
  if (transcript.empty()) return;

  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(services.clock.monotonic() - start).count();
  uint64_t elapsed_ms = elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
  // Whole seconds, rounded down: 65500 ms elapsed less 3000 ms gives 62.
  uint64_t duration = elapsed_ms > offset_ms ? (elapsed_ms - offset_ms) / 1000 : 0;
  uint32_t duration_secs = static_cast<uint32_t>(std::min<uint64_t>(duration, kU32Max));

  auto user = services.library.current_user();
  if (!user) return;
  auto saved = services.library.with_connection([&](sqlite3* db) -> CommandResult {
    VQ_TRY(auto id, save_rehearsal(db, *user, transcript, marks, duration_secs, link, services.clock));
    return json::json_or_null(id);
  });
  // A declined or refused record, or a broken lock, is reported to nobody; a refusal is logged.
  if (!saved) diag::log("follow", "rehearsal not stored: {}", saved.error().message);
  // The save may succeed with null instead of an id; then there is no rehearsal to announce.
  if (saved && saved->is_number_integer())
    (void)events::emit<events::kRehearsalSaved>(services.events, saved->get<int64_t>());
}

void report_follow_failed(FollowServices& services, uint64_t session_id, bool ended_normally) {
  if (ended_normally) return;
  {
    std::lock_guard lock(services.follow.mutex);
    // No sender means the session was stopped on purpose, and another id means a newer one took
    // over. Both stay silent, and the newer session keeps its sink.
    if (!services.follow.sender || services.follow.active_session != session_id) return;
    if (services.sink_slot) set_audio_sink(*services.sink_slot, nullptr);
    services.follow.sender.reset();
  }
  (void)events::emit<events::kFollowFailed>(services.events, "engine");
}

// Exceptions are caught here because one leaving the thread's body would end the whole program.
// They count as a failed session, as does a recogniser that cannot be opened.
void run_follow_worker(FollowJob job) {
  bool ended_normally = false;
  try {
    auto recognizer = job.open_recognizer ? job.open_recognizer()
                                          : Result<std::unique_ptr<SpeechRecognizer>>(Error("no recogniser"));
    if (!recognizer || !*recognizer) {
      if (!recognizer)
        diag::log("follow", "{}: recogniser unavailable: {}", __func__, recognizer.error().message);
    } else {
      Worker worker(job);
      ended_normally = worker.run(**recognizer);
      // Also runs when the merge stopped the loop, so what was recognised until then is still
      // saved.
      worker.finish();
    }
  } catch (const std::exception& e) {
    diag::log("follow", "{}: worker failed: {}", __func__, e.what());
    ended_normally = false;
  } catch (...) {
    diag::log("follow", "{}: worker failed", __func__);
    ended_normally = false;
  }
  report_follow_failed(job.services, job.session_id, ended_normally);
}

}  // namespace vq::app
