#pragma once
// Test-only pieces for code that records reading days: a calendar held on one day and a library
// over one guarded connection. Header-only, so nothing here reaches the program; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "vq/app_core/profile_commands.h"
#include "vq/app_core/reading_stats.h"
#include "vq/app_core/sqlite.h"
#include "vq/core/guarded.h"

namespace vq::app {

// The local day is whatever the test sets.
class FixedCalendar final : public LocalCalendar {
 public:
  int64_t day = 20000;
  int64_t today_day() const override { return day; }
};

// Reads `user` at each call, so a test can sign out or switch users between steps; runs each step
// under the store's lock as the library does; never adopts a reported user.
inline LibraryAccess library_access_for_testing(Guarded<SqlitePtr>& store,
                                                const std::optional<std::string>& user) {
  LibraryAccess a;
  a.current_user = [&user] { return user; };
  a.with_connection = [&store](const std::function<CommandResult(sqlite3*)>& step) -> CommandResult {
    auto r = store.with([&](SqlitePtr& db) { return step(db.get()); });
    if (!r) return std::move(r).error();
    return std::move(r).value();
  };
  a.set_user = [](const std::optional<std::string>&) { return false; };
  return a;
}

}  // namespace vq::app
