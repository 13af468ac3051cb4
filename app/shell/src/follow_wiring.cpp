/*
 * Binds follow_start and follow_stop, and counts the worker threads that follow_start launches.
 * Starting gathers the states a session needs, adds a model finder and library access that keep
 * their owners alive, and hands all of it to the command body with a counting thread starter. That
 * starter shares its count with the FollowWorkers it came from, so wait_idle can tell when the
 * sessions' threads have ended.
 */
#include "vq/app_shell/follow_wiring.h"

#include "library_store_access.h"
#include "state_body.h"
#include "vq/app_shell/follow_models.h"
#include "vq/core/capture_control.h"
#include "vq/core/models_state.h"

namespace vq::app {
namespace {

using desktop::CommandCall;

// The speech model finder over the registered models state; every opener it hands out keeps that
// state alive, since the worker opens the model on its own thread after the command returned.
FollowModelFinder model_finder(std::shared_ptr<ModelsState> models) {
  // The inner finder and its opener hold the models state only by reference. Capturing the shared
  // pointer in both closures is what keeps that reference valid on the worker thread.
  return [models](std::string_view model_id) -> Result<RecognizerOpener> {
    VQ_TRY(RecognizerOpener open, make_follow_model_finder(*models)(model_id));
    return RecognizerOpener([models, open = std::move(open)] { return open(); });
  };
}

}  // namespace

FollowWorkers::FollowWorkers() : count_(std::make_shared<Count>()) {}

// Wraps `start` so that each thread it launches is counted. The closure owns a share of the count,
// so it stays usable even after this FollowWorkers is gone.
FollowThreadStarter FollowWorkers::starter(FollowThreadStarter start) const {
  return [count = count_, start = std::move(start)](std::function<void()> body) {
    {
      // Counted before the thread exists: if the worker counted itself, wait_idle could see 0
      // between the launch and the worker's first step.
      std::lock_guard lock(count->mutex);
      ++count->running;
    }
    auto finished = [count] {
      std::lock_guard lock(count->mutex);
      if (--count->running == 0) count->idle.notify_all();
    };
    const bool started = start([body = std::move(body), finished] {
      // The worker body never throws; the count drops however it ends.
      struct Done {
        std::function<void()> f;
        ~Done() { f(); }
      } done{finished};
      body();
    });
    // No thread will run the body, so its count is taken back here; otherwise wait_idle would wait
    // out its full bound.
    if (!started) finished();
    return started;
  };
}

// True once no worker runs, at once if none does; false if some still run when `bound` has passed.
// It does not stop them.
bool FollowWorkers::wait_idle(std::chrono::milliseconds bound) const {
  std::unique_lock lock(count_->mutex);
  return count_->idle.wait_for(lock, bound, [this] { return count_->running == 0; });
}

size_t FollowWorkers::running() const {
  std::lock_guard lock(count_->mutex);
  return count_->running;
}

void wire_follow_commands(desktop::CommandTable& table, EventSink& events, const Clock& clock,
                          const FollowWorkers& workers) {
  FollowThreadStarter start_thread = workers.starter();
  table.set_body(
      "follow_start",
      with_state(
          states::kFollow,
          [&events, &clock, start_thread](FollowState& follow, const CommandCall& call) -> CommandResult {
            // States are looked up at each call, and the first one missing ends the command before
            // any session starts.
            auto audio = call.state(states::kAudio);
            if (!audio) return missing_state(states::kAudio);
            auto reader = call.state(states::kReader);
            if (!reader) return missing_state(states::kReader);
            auto library = call.state(states::kLibrary);
            if (!library) return missing_state(states::kLibrary);
            detail::LibraryStoreAccess store = detail::library_store_access(library);
            // Without a models state the finder is empty, which answers "no_model".
            auto models = call.state(states::kModels);
            // The access, the text loader and the id hold must come from the same `store`: the
            // last two work only while that access has lent them the locked store. Paired with
            // another access, the loader would answer kUnavailable and the hold would be empty.
            FollowCommandServices s{
                FollowServices{events, *reader, store.access, audio->sink_slot, follow, clock},
                models ? model_finder(models) : FollowModelFinder(), store.load_script_text, start_thread,
                store.hold_script_id};
            return follow_start(s, call.args());
          }));
  table.set_body("follow_stop", with_state(states::kFollow,
                                           [](FollowState& follow, const CommandCall& call) -> CommandResult {
                                             auto audio = call.state(states::kAudio);
                                             if (!audio) return missing_state(states::kAudio);
                                             stop_follow_session(follow, *audio->sink_slot);
                                             return nlohmann::ordered_json(nullptr);
                                           }));
}

}  // namespace vq::app
