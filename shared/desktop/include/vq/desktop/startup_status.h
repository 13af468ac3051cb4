#pragma once
// The start-up problem of the local data and the way out of "data_locked": the unreadable database
// set is renamed aside (never deleted) and the program restarts on a fresh database.
// StartupState is fixed after set-up but for its `damaged` flag; any thread reads it without a lock.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vq/base/clock.h"
#include "vq/core/command_args.h"

namespace vq::desktop {

struct StartupState {
  std::filesystem::path database_path;
  std::optional<std::string> problem;  // "data_locked", "newer_data", "data_unavailable" or none
  // Set once a command met the database damaged after the start: the problem is "data_locked" from
  // then on (the opening's check does not read files of every size).
  std::shared_ptr<std::atomic<bool>> damaged = std::make_shared<std::atomic<bool>>(false);

  std::optional<std::string> current_problem() const {
    return damaged->load() ? std::optional<std::string>("data_locked") : problem;
  }
};

// The problem code as a JSON string, or null.
CommandResult startup_status(const StartupState& state);

// Only for "data_locked" (else "the data is not locked"): renames "-journal", "-wal", "-shm" and
// then the main file to "<db>.unreadable-<seconds><suffix>", skipping absent ones; a failed rename
// undoes the earlier ones in reverse and answers "database could not be set aside". Then asks for
// a restart; when that cannot be delivered, `restart_now` runs (it does not return).
CommandResult startup_start_over(const StartupState& state, const Clock& clock,
                                 const std::function<Result<void>()>& request_restart,
                                 const std::function<void()>& restart_now = nullptr);

}  // namespace vq::desktop
