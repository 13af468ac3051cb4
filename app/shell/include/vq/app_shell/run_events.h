#pragma once
// How the program lives on and ends: the main window's close request (hide while kept in the tray),
// its focus (refresh a stale account), the reader window's destruction (apply a held-back account
// phase), the main window's destruction (exit 0) and the loop's exit (cancel the long work, stop the
// local model server). The exit path calls the last two functions once the user's data is safe.
// The event handlers run on the main thread inside the window loop.

#include <chrono>
#include <functional>
#include <string_view>

#include "vq/app_shell/app_states.h"
#include "vq/base/clock.h"
#include "vq/desktop/command_frame.h"
#include "vq/desktop/service_states.h"

namespace vq::app {

// What the handlers ask of the window shell. Main thread only.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual bool window_exists(std::string_view label) const = 0;
  virtual bool hide_window(std::string_view label) = 0;
  // Asks the loop to end with `code`; false when the request cannot be delivered.
  virtual bool request_exit(int code) = 0;
  // The shell's clean-up before exit, then the process ends with `code`.
  [[noreturn]] virtual void cleanup_and_exit(int code) = 0;
};

struct RunEventContext {
  desktop::StateRegistry* states = nullptr;
  const Clock* clock = nullptr;
  WindowControl* windows = nullptr;
  // The current user's keepInTray preference; a failure means "cannot be read".
  std::function<Result<bool>(Library&)> load_keep_in_tray;
  std::function<void()> spawn_account_refresh;
  std::function<void()> spawn_deferred_account_change;
  // Stops the local model server held in the slot (called with the slot's lock held).
  std::function<void(ServerSlot& server_slot)> stop_llm_server;
  // Verifies the installer against the offer's signature and, when it verifies, installs it.
  std::function<void(const update::PendingUpdate&)> verify_and_install;
  // From the exit on, a second start is not taken over (it waits for this process to end).
  std::function<void()> stop_hand_overs;
};

// The close handler's keepInTray reader: the current user's Prefs read without waiting for the
// store. While a library task holds the store, the value read last answers (kept in the tray when
// nothing was read yet). Its copies share what was read.
std::function<Result<bool>(Library&)> keep_in_tray_without_waiting();

enum class MainWindowEvent { kCloseRequested, kFocused, kUnfocused, kOther };

// Handles an event of the window `label`; returns true when a close request must be prevented.
bool on_main_window_event(const RunEventContext& context, std::string_view label, MainWindowEvent event);

enum class RunEvent { kExit, kExitRequested, kWindowDestroyed, kReady, kOther };

// Handles a run event; `label` names the window for kWindowDestroyed.
void on_run_event(const RunEventContext& context, RunEvent event, std::string_view label = {});

// After the exit's cancels: waits up to `limit` for a job to give up the assistant's slot, then stops
// its server. False when the slot stayed held, and at once when its lock is poisoned.
bool stop_assistant_server(const RunEventContext& context, std::chrono::milliseconds limit);

// The exit's step once the library queue is drained, the follow session stopped and stored and the
// reader closed: a waiting update is verified and started, which ends the process with 0.
void install_waiting_update(const RunEventContext& context);

}  // namespace vq::app
