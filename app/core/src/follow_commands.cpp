/*
 * Starts and stops the sessions that follow a reader's speech through the script. A start checks
 * the model and the script, ends the previous session, opens a channel and hands its receiver to a
 * worker on its own thread. Two senders keep that channel open, one in the audio sink and one in
 * FollowState; dropping both is how a session is told to end, after which the worker drains the
 * queue and finishes by itself. Nothing here waits for a worker.
 */
#include "vq/app_core/follow_commands.h"

#include <system_error>
#include <thread>

#include "vq/base/diag.h"
#include "vq/base/thread_name.h"
#include "vq/core/words.h"

namespace vq::app {

namespace {

using Json = nlohmann::ordered_json;

class FollowAudioSink final : public AudioSink {
 public:
  explicit FollowAudioSink(FollowSender sender) : sender_(std::move(sender)) {}
  // Copies the samples, since the span belongs to the caller, and drops the block when the queue
  // is full so that the audio side is not held up.
  void accept(std::span<const float> samples) override {
    (void)sender_.try_send(FollowAudio{std::vector<float>(samples.begin(), samples.end())});
  }

 private:
  FollowSender sender_;
};

// Recording needs a clear yes: no user, a failed query or a closed library all count as no.
bool decide_recording(const LibraryAccess& library) {
  auto user = library.current_user();
  if (!user) return false;
  auto enabled = library.with_connection([&](sqlite3* db) -> CommandResult {
    VQ_TRY(bool on, rehearsal_enabled(db, *user));
    return Json(on);
  });
  return enabled && enabled->is_boolean() && enabled->get<bool>();
}

}  // namespace

// The thread is detached, so the body must own or outlive whatever it uses. False means the system
// refused a thread and the body did not run.
bool start_follow_thread(std::function<void()> body) {
  try {
    std::thread thread([body = std::move(body)] {
      set_current_thread_name("follow");
      body();
    });
    thread.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::shared_ptr<AudioSink> make_follow_audio_sink(FollowSender sender) {
  return std::make_shared<FollowAudioSink>(std::move(sender));
}

// Holds a reference, so the state must outlive the returned function. The sender is looked up at
// each call, which lets one function serve successive sessions.
FollowGateSender follow_gate_sender(FollowState& state) {
  return [&state](bool speaking) { send_follow_command(state, FollowGate{speaking}); };
}

std::function<void()> follow_restart_sender(FollowState& state) {
  return [&state] { send_follow_command(state, FollowRestart{}); };
}

// Links a rehearsal to a stored script only when the words agree. Differences that split_words
// ignores do not matter, but an edited or unsaved text gives no link.
std::optional<ScriptLink> check_follow_words(sqlite3* db, int64_t script_id, std::string_view reader_text,
                                             const ConnectionScriptLoader& load_script_text) {
  if (!load_script_text) return std::nullopt;
  std::vector<std::string> reader_words = split_words(reader_text);
  auto stored = load_script_text(db, script_id);
  if (!stored) return std::nullopt;
  if (split_words(*stored) != reader_words) return std::nullopt;
  return ScriptLink{script_id, script_hash(reader_words)};
}

void stop_follow_session(FollowState& state, SinkSlot& slot) {
  set_audio_sink(slot, nullptr);
  std::lock_guard lock(state.mutex);
  state.sender.reset();
}

CommandResult follow_start(FollowCommandServices& s, const CommandArgs& args) {
  VQ_TRY(std::string model_id, args.required("modelId", json::read_string));
  VQ_TRY(std::optional<int64_t> script_id, args.optional("scriptId", json::read_integer<int64_t>));
  FollowServices& fs = s.services;

  auto opener = s.find_model ? s.find_model(model_id) : Result<RecognizerOpener>(Error("no models state"));
  if (!opener) return Error(ErrorCode::kNotFound, std::string(kNoModel));

  // The script is copied once, so later edits in the reader do not affect this session.
  VQ_TRY(std::string script, fs.reader.with([](ReaderState& r) { return r.script; }));
  if (script.empty() || split_words(script).empty())
    return Error(ErrorCode::kInvalidInput, std::string(kNoScript));

  const bool recording = decide_recording(fs.library);
  std::optional<ScriptLink> link;
  ScriptIdHold link_hold;
  // The link serves only the saved rehearsal, so it is not looked up when nothing will be
  // recorded.
  if (script_id && recording) {
    if (auto user = fs.library.current_user()) {
      auto found = fs.library.with_connection([&](sqlite3* db) -> CommandResult {
        link = check_follow_words(db, *script_id, script, s.load_script_text);
        // Taken under the same store lock as the check: no script can be deleted and its id handed
        // out again in between.
        if (link && s.hold_script_id) link_hold = s.hold_script_id(db, link->script_id);
        return Json(nullptr);
      });
      // A failure after the link was set must undo both, or the job would carry a link nobody
      // confirmed.
      if (!found) {
        link.reset();
        link_hold = {};
      }
    }
  }

  (void)fs.reader.with([](ReaderState& r) { r.begin_following(); });

  // Ends the old session before the new sink is installed; done later, it would remove the new
  // sink.
  if (fs.sink_slot) stop_follow_session(fs.follow, *fs.sink_slot);

  auto [sender, receiver] = make_follow_channel(kFollowChannelPlaces);
  if (fs.sink_slot) set_audio_sink(*fs.sink_slot, make_follow_audio_sink(sender));

  const uint64_t session_id = fs.follow.session_counter.fetch_add(1);
  {
    std::lock_guard lock(fs.follow.mutex);
    fs.follow.sender.reset();
    // Set together with the sender under one lock, because report_follow_failed compares both to
    // tell whether a failing worker is still the current one.
    fs.follow.active_session = session_id;
    fs.follow.sender.emplace(std::move(sender));
  }

  // std::function needs a callable that can be copied, so the job sits behind a shared pointer.
  // The worker moves it out, which means the body may run just once.
  auto job = std::make_shared<FollowJob>(FollowJob{fs, std::move(receiver), std::move(script),
                                                   std::move(opener).value(), std::move(link), session_id,
                                                   recording, std::move(link_hold)});
  bool started = s.start_thread([job] { run_follow_worker(std::move(*job)); });
  if (!started) return Error(ErrorCode::kFailed, "internal");
  return Json(nullptr);
}

CommandResult follow_stop(FollowCommandServices& s, const CommandArgs&) {
  if (s.services.sink_slot) {
    // Clears the sink as well as the sender, as either one left behind would keep the channel
    // open.
    stop_follow_session(s.services.follow, *s.services.sink_slot);
  } else {
    std::lock_guard lock(s.services.follow.mutex);
    s.services.follow.sender.reset();
  }
  return Json(nullptr);
}

}  // namespace vq::app
