/*
 * Reports a problem found at startup and offers a way out when the data is locked. Starting over
 * renames the database files instead of deleting them, undoes the renames if one fails, and then
 * asks for a restart.
 */
#include "vq/desktop/startup_status.h"

#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

namespace vq::desktop {

CommandResult startup_status(const StartupState& state) {
  const auto problem = state.current_problem();
  if (!problem) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(*problem);
}

CommandResult startup_start_over(const StartupState& state, const Clock& clock,
                                 const std::function<Result<void>()>& request_restart,
                                 const std::function<void()>& restart_now) {
  // Any other state is refused, so a database that opened normally is not moved.
  if (state.current_problem() != std::optional<std::string>("data_locked")) {
    return Error(ErrorCode::kInvalidInput, "the data is not locked");
  }
  const std::string seconds = std::to_string(clock.unix_seconds());
  const std::string base = state.database_path.string();
  std::vector<std::pair<std::string, std::string>> moved;
  // SQLite's side files go first and the main file last. With app.db at second 1700000000,
  // app.db-wal becomes app.db.unreadable-1700000000-wal, so the side files still match the renamed
  // database.
  for (const char* suffix : {"-journal", "-wal", "-shm", ""}) {
    const std::string source = base + suffix;
    std::error_code ec;
    (void)std::filesystem::symlink_status(source, ec);
    if (ec) continue;
    const std::string target = base + ".unreadable-" + seconds + suffix;
    // rename(2) replaces an existing target file, as the set-aside step wants.
    if (std::rename(source.c_str(), target.c_str()) == 0) {
      moved.emplace_back(source, target);
      continue;
    }
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
      std::rename(it->second.c_str(), it->first.c_str());
    return Error(ErrorCode::kIo, "database could not be set aside");
  }
  // A missing callback counts as a failed request and falls through to restart_now.
  if (auto requested = request_restart ? request_restart() : Result<void>(Error("no restart")); !requested) {
    if (restart_now) restart_now();
  }
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vq::desktop
