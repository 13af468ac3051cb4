#pragma once
// The update-checker thread (a check at start, then whenever 21,600 s have passed since the last
// check began, looking every 900 s), the update commands and the install path the exit handler
// shares with update_install.
//
// Threads: the checker runs on a thread of its own that the exit stops; update_check only starts a task; the
// other commands run on the caller's thread; install_pending_update runs on the command thread or
// on the window loop at exit. No lock is held across a check, a verification or an install.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vq/core/command_args.h"
#include "vq/core/task_pool.h"
#include "vq/desktop/command_frame.h"
#include "vq/desktop/update/update_check.h"

namespace vq::update {

inline constexpr std::chrono::seconds kCheckInterval{21'600};
inline constexpr std::chrono::seconds kCheckWakeUp{900};

// What the checker and the commands need from the program. Built once at start-up.
struct UpdateServices {
  std::shared_ptr<UpdateState> state;
  EventSink* events = nullptr;
  const Clock* clock = nullptr;
  UpdaterSettings settings;
  // Runs a detached task on the asynchronous runtime.
  std::function<void(std::function<void()>)> spawn;
  InstallerLauncher* launcher = nullptr;
  // Where installers are written (installer_cache_root() in the program).
  std::function<std::optional<std::filesystem::path>()> cache_root;
  // Ends the process with exit code 0 once the installer has started; returns only in tests.
  std::function<void()> exit_process;
  // When set, update_install verifies the update and writes its installer, leaves it waiting and
  // calls this to end the program: the exit starts it once the user's data is safe (queues
  // drained, reading stored).
  std::function<void()> install_at_exit;
  // Opens an address with the system's default handler.
  std::function<Result<void>(const std::string&)> open_link;
  // The run's update client (null: libcurl).
  std::function<std::unique_ptr<HttpClient>(const HttpClientOptions&, const HttpTransferOptions&)>
      make_client;
};

UpdateEnv update_env(const UpdateServices& services);

// Whether the checker starts a check now: no check yet, or at least 21,600 s since the last one
// began; a last-check time ahead of `now` counts as nothing elapsed.
bool update_check_due(const std::optional<std::chrono::nanoseconds>& last_check,
                      std::chrono::nanoseconds now);

// One look of the checker: reads the last-check time and runs a due check to completion. True
// when a check was run (whether or not it started inside check_for_update).
bool update_checker_step(const UpdateServices& services);

// Starts the checker thread when the key text passes the key test; none when it did not start.
// The exit stops it before the services' event sink goes.
std::unique_ptr<PeriodicTask> spawn_update_checker(std::shared_ptr<const UpdateServices> services,
                                                   std::string_view key_text);

// Starts check_for_update as a detached task and returns at once.
void spawn_update_task(const UpdateServices& services);

// Verifies the update's bytes, writes and starts its installer (only starts the one update_install
// wrote); on success the process ends through `exit_process`. The update is consumed either way.
Result<void, UpdaterError> install_pending_update(const UpdateServices& services,
                                                  const PendingUpdate& pending);

// The full installer's address: the manifest endpoint's origin, then
// "/{key}/beta/velmora-{key}_x64-setup.run".
std::string installer_download_url(std::string_view endpoint, std::string_view app_key);

// Commands. update_status never fails; update_check answers null at once; update_install fails
// with "offline", "signature", "invalid" or "other" (also when nothing waits); update_open_download
// fails with "could not open the browser".
CommandResult update_status(UpdateState& state);
CommandResult update_check(const UpdateServices& services);
CommandResult update_install(const UpdateServices& services);
CommandResult update_open_download(const UpdateServices& services);

// Plugs the four update commands into the desktop handler's table.
void wire_update_commands(desktop::CommandTable& table, std::shared_ptr<const UpdateServices> services);

}  // namespace vq::update
