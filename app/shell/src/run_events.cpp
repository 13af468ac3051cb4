#include "vq/app_shell/run_events.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "vq/app_shell/library_wiring.h"
#include "vq/desktop/account/account_session.h"

namespace vq::app {

namespace {

bool stays_in_tray(const RunEventContext& c) {
  auto library = c.states->get(states::kLibrary);
  if (!library || !c.load_keep_in_tray) return true;
  auto keep = c.load_keep_in_tray(*library);
  return !keep || *keep;
}

void focus_gained(const RunEventContext& c) {
  auto account = c.states->get(states::kAccount);
  if (account && account::account_focus_refresh_due(*account) && c.spawn_account_refresh)
    c.spawn_account_refresh();
}

void reader_destroyed(const RunEventContext& c) {
  auto account = c.states->get(states::kAccount);
  if (account && account::apply_deferred_phase_on_reader_closed(*account) && c.spawn_deferred_account_change)
    c.spawn_deferred_account_change();
}

// Ends the assistant's server, if one runs, and leaves its slot empty; the caller holds the slot.
void empty_server_slot(const RunEventContext& c, ServerSlot& slot) {
  if (slot.server && c.stop_llm_server) c.stop_llm_server(slot);
  slot.server.reset();
  slot.model_id.clear();
}

// The exit's first step: nothing long may hold it. The assistant's job, the model transfers and
// the update check are cancelled (what a model transfer fetched stays for a resume), no update
// check starts any more and the server is ended.
void loop_exiting(const RunEventContext& c) {
  if (c.stop_hand_overs) c.stop_hand_overs();
  if (auto update = c.states->get(states::kUpdate)) update->ending = true;
  if (auto models = c.states->get(states::kModels)) (void)models->cancel_all_downloads();
  if (auto assistant = c.states->get(states::kAssistant)) {
    assistant->cancel = true;
    assistant->ending = true;
    // Only tried: a job holding the slot gives it up now that its chat ends; the exit stops the
    // server then, in stop_assistant_server.
    if (auto slot = assistant->server.try_lock()) empty_server_slot(c, **slot);
  }
}

}  // namespace

std::function<Result<bool>(Library&)> keep_in_tray_without_waiting() {
  auto last = std::make_shared<std::atomic<bool>>(true);
  return [last](Library& library) -> Result<bool> {
    auto prefs = load_current_prefs(library_access_without_waiting(library));
    if (!prefs && prefs.error().code == ErrorCode::kBusy) return last->load();
    VQ_TRY(const Prefs read, std::move(prefs));
    last->store(read.keep_in_tray);
    return read.keep_in_tray;
  };
}

bool on_main_window_event(const RunEventContext& c, std::string_view label, MainWindowEvent event) {
  if (label != "main") return false;
  if (event == MainWindowEvent::kFocused) {
    focus_gained(c);
    return false;
  }
  if (event != MainWindowEvent::kCloseRequested) return false;
  if (auto tray = c.states->get(states::kTray); tray && (tray->quitting.load() || !tray->host.load()))
    return false;
  if (!stays_in_tray(c)) return false;
  (void)c.windows->hide_window("main");
  return true;
}

void on_run_event(const RunEventContext& c, RunEvent event, std::string_view label) {
  switch (event) {
    case RunEvent::kExit:
      loop_exiting(c);
      break;
    case RunEvent::kWindowDestroyed:
      if (label == "reader") reader_destroyed(c);
      if (label == "main" && !c.windows->request_exit(0)) c.windows->cleanup_and_exit(0);
      break;
    default:
      break;
  }
}

bool stop_assistant_server(const RunEventContext& c, std::chrono::milliseconds limit) {
  auto assistant = c.states->get(states::kAssistant);
  if (!assistant) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // A job that failed inside left the slot as it was: nobody will let go of it, so it is skipped.
    if (assistant->server.poisoned()) return false;
    if (auto slot = assistant->server.try_lock()) {
      empty_server_slot(c, **slot);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void install_waiting_update(const RunEventContext& c) {
  std::optional<update::PendingUpdate> waiting;
  if (auto state = c.states->get(states::kUpdate)) waiting = update::take_pending_update(*state);
  // A failure is dropped: the exit goes on. Success ends the process with 0.
  if (waiting && c.verify_and_install) c.verify_and_install(*waiting);
}

}  // namespace vq::app
