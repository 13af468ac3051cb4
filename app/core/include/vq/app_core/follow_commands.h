#pragma once
// The follow session commands and the audio hand-off: follow_start checks the model and the
// reader's script, decides recording and the script link, ends any running session, attaches a new
// audio sink and starts the "follow" worker thread; follow_stop ends the session, whose worker then
// saves its rehearsal.
// Commands run on command threads; the audio sink runs on the capture thread and never blocks.
// Lock order: ReaderState, then the library locks, each alone; FollowState, then the sink slot.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vq/app_core/follow_channel.h"
#include "vq/app_core/follow_worker.h"
#include "vq/app_core/rehearsal_commands.h"
#include "vq/app_core/rehearsal_store.h"
#include "vq/app_core/script_id_holds.h"
#include "vq/core/audio_relay.h"
#include "vq/core/command_args.h"

namespace vq::app {

inline constexpr std::string_view kNoModel = "no_model";
inline constexpr std::string_view kNoScript = "no_script";

// The catalogue check of a speech model: a recogniser opener for an installed speech model of that
// id, or a failure (any failure makes follow_start answer "no_model"). Provided by the models state:
// find_catalog_model, model_install_state installed, tier not assistant, model_dir.
using FollowModelFinder = std::function<Result<RecognizerOpener>(std::string_view model_id)>;

// Starts `body` on a new thread named "follow" that nobody waits for; false when it cannot.
using FollowThreadStarter = std::function<bool(std::function<void()> body)>;
bool start_follow_thread(std::function<void()> body);

// Holds a stored script's id for a reading linked to it (ScriptIdHolds); an empty hold when it
// cannot. Only valid inside `with_connection`, with that call's connection.
using ConnectionScriptHolder = std::function<ScriptIdHold(sqlite3* db, int64_t script_id)>;

struct FollowCommandServices {
  FollowServices services;
  FollowModelFinder find_model;
  ConnectionScriptLoader load_script_text;
  FollowThreadStarter start_thread = start_follow_thread;
  ConnectionScriptHolder hold_script_id;
};

// "modelId" (text), "scriptId" (integer, optional) → null; "no_model", "no_script", "internal".
// A linked script's id is held (hold_script_id) while the link is made, for the worker's life.
CommandResult follow_start(FollowCommandServices& s, const CommandArgs& args);
// → null; never fails.
CommandResult follow_stop(FollowCommandServices& s, const CommandArgs& args);

// Ends the running session, if any: detaches the sink, then drops FollowState's sender.
void stop_follow_session(FollowState& state, SinkSlot& slot);

// The link of a reading whose words equal the stored script's words, none otherwise.
std::optional<ScriptLink> check_follow_words(sqlite3* db, int64_t script_id, std::string_view reader_text,
                                             const ConnectionScriptLoader& load_script_text);

// The session's audio sink: each run of samples becomes one Audio message, dropped when it does not fit.
std::shared_ptr<AudioSink> make_follow_audio_sink(FollowSender sender);

// Hooks for the audio relay and the reader's restart command.
FollowGateSender follow_gate_sender(FollowState& state);
std::function<void()> follow_restart_sender(FollowState& state);

}  // namespace vq::app
