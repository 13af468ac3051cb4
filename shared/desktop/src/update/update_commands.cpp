/*
 * Runs update checks from a periodic task, a one-off background task and the page's commands, and
 * carries a downloaded update through to the start of its installer. Checks go through
 * check_for_update on an environment copied out of the shared services. An install takes the
 * pending update out of the shared state, verifies and writes it, then either starts it at once or
 * puts it back for the exit to start. An install failure ends both in the shared status and in the
 * command's reply.
 */
#include "vq/desktop/update/update_commands.h"

#include <system_error>
#include <thread>

#include "vq/base/diag.h"
#include "vq/base/thread_name.h"
#include "vq/desktop/crash_log.h"
#include "vq/desktop/init.h"
#include "vq/desktop/service_states.h"
#include "vq/desktop/state_keys.h"
#include "vq/desktop/update/updater.h"

namespace vq::update {

UpdateEnv update_env(const UpdateServices& services) {
  UpdateEnv env;
  // The environment borrows the state by plain pointer and does not keep it alive.
  env.state = services.state.get();
  env.events = services.events;
  env.clock = services.clock;
  env.settings = services.settings;
  env.make_client = services.make_client;
  return env;
}

// With no earlier check on record, one is due at once. A last check later than now counts as not
// due, so the subtraction cannot go negative. The bound is inclusive: exactly kCheckInterval after
// the last check, the next one is due.
bool update_check_due(const std::optional<std::chrono::nanoseconds>& last_check,
                      std::chrono::nanoseconds now) {
  if (!last_check) return true;
  if (*last_check > now) return false;
  return now - *last_check >= kCheckInterval;
}

bool update_checker_step(const UpdateServices& services) {
  std::optional<std::chrono::nanoseconds> last;
  {
    // The lock covers just the copy of the time and is gone before check_for_update runs on the
    // same state.
    auto data = services.state->data.lock_even_if_poisoned();
    last = data->last_check;
  }
  // The time is compared with the monotonic clock, so last_check has to come from that clock as
  // well.
  if (!update_check_due(last, services.clock->monotonic())) return false;
  check_for_update(update_env(services));
  return true;
}

// Returns null, with no task started, when the key text does not pass, so callers must expect
// that. The task is a mere wake-up: update_checker_step decides each time whether a check is due.
// The closure shares ownership of the services, which therefore live as long as it does.
std::unique_ptr<PeriodicTask> spawn_update_checker(std::shared_ptr<const UpdateServices> services,
                                                   std::string_view key_text) {
  if (!desktop::update_key_passes(key_text)) return nullptr;
  try {
    return std::make_unique<PeriodicTask>("update-check", std::chrono::milliseconds(0),
                                          std::chrono::duration_cast<std::chrono::milliseconds>(kCheckWakeUp),
                                          [services = std::move(services)] {
                                            // An exception is logged here so that it does not
                                            // reach the periodic task.
                                            try {
                                              (void)update_checker_step(*services);
                                            } catch (...) {
                                              diag::log("update", "the update check failed unexpectedly");
                                            }
                                          });
  } catch (const std::system_error&) {
    VQ_FATAL("failed to spawn thread");
  }
}

// Starts a check without asking update_check_due. The environment is built before the task starts
// and moved into it, so the task holds no reference to services itself.
void spawn_update_task(const UpdateServices& services) {
  UpdateEnv env = update_env(services);
  auto task = [env = std::move(env)] {
    // An exception leaving a std::thread function would end the process, so it stops here.
    try {
      check_for_update(env);
    } catch (...) {
      diag::log("update", "the update check failed unexpectedly");
    }
  };
  // A spawn function in the services takes the task if there is one; otherwise a detached thread
  // runs it and nothing waits for its end.
  if (services.spawn)
    services.spawn(std::move(task));
  else
    std::thread([task = std::move(task)] {
      set_current_thread_name("vq-update");
      task();
    }).detach();
}

namespace {

// The verified installer written to the cache folder, ready to be started: its path.
Result<std::filesystem::path, UpdaterError> write_pending_update(const UpdateServices& services,
                                                                 const PendingUpdate& pending) {
  auto updater = Updater::create(services.settings);
  if (!updater) return std::move(updater).error();
  // Verification comes before the write, so bytes that fail it are not put in the cache folder.
  if (auto verified = updater->verify(pending.release, pending.installer); !verified)
    return std::move(verified).error();
  auto root = services.cache_root ? services.cache_root() : installer_cache_root();
  if (!root) return UpdaterError{UpdaterErrorKind::kTempDir, "no cache folder for the installer"};
  return updater->write_installer(pending.installer, *root);
}

}  // namespace

// Fails before anything is written when there is no launcher. An update that already has a written
// path skips verifying and writing, since update_install did both before it stored that path.
Result<void, UpdaterError> install_pending_update(const UpdateServices& services,
                                                  const PendingUpdate& pending) {
  if (!services.launcher) return UpdaterError{UpdaterErrorKind::kShell, "no installer launcher"};
  std::filesystem::path program;
  if (pending.written) {
    program = *pending.written;
  } else {
    auto written = write_pending_update(services, pending);
    if (!written) return std::move(written).error();
    program = std::move(written).value();
  }
  // A failed start also removes the program's folder, so the written path cannot be used for
  // another try.
  if (auto started = Updater::start_installer(program, *services.launcher); !started)
    return std::move(started).error();
  // Reached only after the installer has started; a failure above leaves this process running.
  if (services.exit_process) services.exit_process();
  return {};
}

// Keeps just the scheme and host part of the endpoint and puts the installer's path after it. The
// search begins three characters past the scheme, so the slashes of "://" are not taken for the
// path. With the app key "quilex" the added path is "/quilex/beta/velmora-quilex_x64-setup.run".
std::string installer_download_url(std::string_view endpoint, std::string_view app_key) {
  std::string_view origin = endpoint;
  if (const size_t scheme = origin.find("://"); scheme != std::string_view::npos) {
    const size_t path = origin.find_first_of("/?#", scheme + 3);
    if (path != std::string_view::npos) origin = origin.substr(0, path);
  }
  return std::string(origin) + "/" + std::string(app_key) + "/beta/" + installer_name(app_key);
}

CommandResult update_status(UpdateState& state) { return write_update_status(current_update_status(state)); }

CommandResult update_check(const UpdateServices& services) {
  spawn_update_task(services);
  return nlohmann::ordered_json(nullptr);
}

CommandResult update_install(const UpdateServices& services) {
  // Taking the update out under the lock means two calls cannot both hold it: the second answers
  // kNotFound unless the update has been put back by then.
  std::optional<PendingUpdate> pending = take_pending_update(*services.state);
  if (!pending) return Error(ErrorCode::kNotFound, "other");
  Result<void, UpdaterError> installed;
  if (services.install_at_exit) {
    // Everything but the start happens now, so a failure reaches the page; the exit starts the
    // installer once the user's data is safe.
    auto written = write_pending_update(services, *pending);
    if (written) {
      pending->written = std::move(written).value();
      // The update must be back in the state, with its written path, before install_at_exit is
      // called, so that the exit can find it.
      put_pending_update(*services.state, std::move(*pending));
      services.install_at_exit();
      return nlohmann::ordered_json(nullptr);
    }
    installed = std::move(written).error();
  } else {
    installed = install_pending_update(services, *pending);
  }
  // Frees the installer's bytes. After a failure the update is not put back, so another install
  // needs a new pending update first.
  pending.reset();
  if (!installed) {
    diag::log("update", "install failed: {}", installed.error().message);
    const UpdateFailReason reason = fail_reason_of(installed.error());
    // The page gets the same short reason twice, as a status event and as the command's error; the
    // full message goes to the log alone.
    set_update_status(*services.state, *services.events, UpdateStatus::failed(reason));
    return Error(ErrorCode::kFailed, std::string(fail_reason_text(reason)));
  }
  return nlohmann::ordered_json(nullptr);
}

CommandResult update_open_download(const UpdateServices& services) {
  const std::string url =
      installer_download_url(services.settings.endpoint, velmora_desktop::config().app_key);
  // A missing open_link is reported just like a browser that would not open.
  if (!services.open_link || !services.open_link(url))
    return Error(ErrorCode::kUnavailable, "could not open the browser");
  return nlohmann::ordered_json(nullptr);
}

// The closures share ownership of the services, so these stay alive as long as the table keeps the
// commands. update_status differs: it asks the call for its state and answers with an error if
// none is managed.
void wire_update_commands(desktop::CommandTable& table, std::shared_ptr<const UpdateServices> services) {
  table.set_body("update_status", [services](const desktop::CommandCall& call) -> CommandResult {
    auto state = call.state(desktop::states::kUpdate);
    if (!state) return call.args().state_not_managed("state");
    return update_status(*state);
  });
  table.set_body("update_check", [services](const desktop::CommandCall&) { return update_check(*services); });
  table.set_body("update_install",
                 [services](const desktop::CommandCall&) { return update_install(*services); });
  table.set_body("update_open_download",
                 [services](const desktop::CommandCall&) { return update_open_download(*services); });
}

}  // namespace vq::update
