#pragma once
// The one running instance: this process takes the single-instance lock or hands its start over to
// the process that holds it, and the second starts handed over to this one are carried onto the loop
// once the shell exists (a link of the program's scheme among their arguments goes to the set-up's
// listener). Which threads may use each function is said beside it.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq/app_shell/setup_gate.h"
#include "vq/platform/shell.h"
#include "vq/platform/single_instance.h"

namespace vq::app {

// "deep-link://new-url" within the process: the second-instance hand-over announces, the set-up's
// listener hears. Main thread only.
class DeepLinkBus {
 public:
  void listen(std::function<void(std::string_view)> listener) { listeners_.push_back(std::move(listener)); }
  void announce(const std::string& payload) {
    for (auto& listener : listeners_) listener(payload);
  }

 private:
  std::vector<std::function<void(std::string_view)>> listeners_;
};

// Second starts handed over by the single-instance listener: held until the shell exists (as the
// set-up gate holds page calls), carried onto the loop once it does, refused from the exit on so
// the second start waits for this process to end and then starts as the first.
class HandOvers {
 public:
  using Run = std::function<void(platform::Shell&, platform::SecondStart)>;
  explicit HandOvers(Run run) : run_(std::move(run)) {}

  // Listener thread.
  bool offer(platform::SecondStart start) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (shell_ == nullptr) {
      held_.push_back(std::move(start));
    } else {
      run_(*shell_, std::move(start));
    }
    return true;
  }
  // Main thread, once the shell exists: the held starts are carried now, later ones at once.
  void open(platform::Shell& shell) {
    std::lock_guard lock(mutex_);
    shell_ = &shell;
    for (auto& start : held_) run_(shell, std::move(start));
    held_.clear();
  }
  // Any thread (the quit, the display's loss): from now on a second start is refused.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    shell_ = nullptr;
  }

 private:
  const Run run_;
  std::mutex mutex_;
  platform::Shell* shell_ = nullptr;         // guarded by mutex_
  bool closed_ = false;                      // guarded by mutex_
  std::vector<platform::SecondStart> held_;  // guarded by mutex_
};

// Brings the main window forward: out of the dock, shown, with the keyboard focus. Any thread, as
// the shell carries each call onto the loop.
void show_main_window(platform::Shell& shell);

// What a second start does here, for HandOvers: on the loop and behind `setup_gate`, its link of the
// program's scheme (if any) is announced on `deep_links`, then the main window comes forward. Both
// must outlive the hand-overs; the runner may be called from any thread, it only dispatches.
HandOvers::Run second_start_runner(DeepLinkBus& deep_links, SetupGate& setup_gate);

// Takes the single-instance lock for this process, whose arguments are `args`, offering the second
// starts that arrive later to `hand_overs`. `primary` then holds the lock for the life of the
// program (it stays empty when the facility is unavailable, which is logged and not fatal). Answers
// the exit code when this start ends here: 0 once another instance took its arguments, 1 when one
// runs but could not take them. Main thread, before the loop.
std::optional<int> hold_single_instance(const std::vector<std::string>& args, HandOvers& hand_overs,
                                        std::unique_ptr<platform::SingleInstance>& primary);

}  // namespace vq::app
