#include "vq/app_shell/router.h"

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vq/app_core/database.h"
#include "vq/app_core/sql.h"
#include "vq/app_shell/app_commands.h"
#include "vq/app_shell/app_states.h"
#include "vq/base/diag.h"
#include "vq/desktop/desktop_commands.h"
#include "vq/desktop/startup_status.h"

namespace vq::app {
namespace {

constexpr std::array<std::string_view, 4> kReaderGrants = {"reader_command", "reader_report",
                                                           "reader_request_stop", "reader_state"};
constexpr std::array<std::string_view, 4> kAboutGrants = {"about_route", "prefs_get", "update_check",
                                                          "update_status"};
constexpr std::array<std::string_view, 4> kNotMain = {"about_route", "reader_report", "reader_request_stop",
                                                      "reader_state"};

bool contains(const std::array<std::string_view, 4>& names, std::string_view name) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

// Every name with an arm: the desktop names and the application names.
bool known_command(std::string_view name) {
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> out;
    for (auto n : desktop::desktop_command_names()) out.emplace(n);
    for (const auto& spec : app_command_specs()) out.emplace(spec.name);
    return out;
  }();
  return names.find(name) != names.end();
}

}  // namespace

bool window_allows(std::string_view label, std::string_view name) {
  if (label == "main") return known_command(name) && !contains(kNotMain, name);
  if (label == "reader") return contains(kReaderGrants, name);
  if (label == "about") return contains(kAboutGrants, name);
  return false;
}

platform::WindowPermissions window_permissions() {
  // The title-bar operations each window's page needs: the reader drags and reports its first view,
  // the about window also closes itself and reads the version; the main window reports that it is up.
  static const std::map<std::string_view, std::vector<std::string_view>> kWindowOps = {
      {"main",
       {"plugin:window|close", "plugin:window|minimize", "plugin:window|maximize", "plugin:window|unmaximize",
        "plugin:window|toggle_maximize", "plugin:window|is_maximized", "plugin:window|start_dragging",
        "plugin:app|version", "plugin:window|show", "plugin:window|ready"}},
      {"reader", {"plugin:window|start_dragging", "plugin:window|ready"}},
      {"about",
       {"plugin:window|close", "plugin:window|start_dragging", "plugin:window|ready", "plugin:app|version"}},
  };
  const auto desktop_names = desktop::desktop_command_names();
  std::vector<std::string_view> names(desktop_names.begin(), desktop_names.end());
  for (const auto& spec : app_command_specs()) names.push_back(spec.name);
  platform::WindowPermissions permissions;
  for (const auto& [label, ops] : kWindowOps) {
    auto& granted = permissions[std::string(label)];
    for (auto name : names) {
      if (window_allows(label, name)) granted.emplace(name);
    }
    for (auto op : ops) granted.emplace(op);
  }
  return permissions;
}

std::string command_not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

bool Router::invoke_router(desktop::Invoke&& invoke) const {
  if (desktop::is_desktop_command(invoke.command))
    return desktop::desktop_invoke_handler(desktop_, std::move(invoke));
  // The reply is wrapped only once an arm has the name: nothing is allocated before the match.
  if (app_.find(invoke.command) == nullptr) return false;
  // A damaged database (SQLITE_CORRUPT, SQLITE_NOTADB) may first show in a command, whatever the
  // file's size: the answer is then the start-up problem "data_locked", so start over is offered.
  if (invoke.reply && invoke.states) {
    invoke.reply = [reply = std::move(invoke.reply), states = invoke.states](const CommandResult& result) {
      if (result) return reply(result);
      auto startup = states->get(states::kStartup);
      // Once the file is known damaged, the connection answers every later statement with an error
      // of its own (SQLite keeps the pager in its error state): each is the same problem.
      const bool known = startup &&
                         startup->current_problem() == std::optional<std::string>(kProblemDataLocked) &&
                         result.error().message.starts_with("database error (");
      if (!known && !is_damaged_database_error(result.error())) return reply(result);
      if (startup && !startup->damaged->exchange(true))
        diag::log("startup", "local data damaged: {}", result.error().message);
      reply(Error(ErrorCode::kUnavailable, std::string(kProblemDataLocked)));
    };
  }
  return app_invoke_handler(app_, std::move(invoke));
}

void Router::dispatch_page_call(desktop::Invoke invoke) const {
  if (!window_allows(invoke.window_label, invoke.command)) {
    if (invoke.reply) invoke.reply(Error(ErrorCode::kInvalidInput, command_not_allowed_text(invoke.command)));
    return;
  }
  // The invoke is moved from only when an arm takes it, so a name no arm took is answered from it.
  if (invoke_router(std::move(invoke))) return;
  // NOLINTNEXTLINE(bugprone-use-after-move): invoke_router left it untouched when it answered false.
  if (invoke.reply)
    invoke.reply(Error(ErrorCode::kNotFound, desktop::command_not_found_text(invoke.command)));
}

}  // namespace vq::app
