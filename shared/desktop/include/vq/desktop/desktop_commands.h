#pragma once
// The 40 commands of the shared desktop layer: their names in routing order, the arms of the
// desktop handler (states, argument keys and types, inline or task) and the bodies this layer runs
// itself. Bodies owned by the account, privacy, update and notices areas are plugged into the table
// with CommandTable::set_body by their owners; until then those names answer "Command {} not found".
// Built once at start-up on the main thread; the table is then read from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vq/desktop/command_frame.h"
#include "vq/platform/autostart.h"

namespace vq::desktop {

// The 40 names in routing order.
std::span<const std::string_view> desktop_command_names();
// True when `name` is one of them (length first, then bytes).
bool is_desktop_command(std::string_view name);

// The arms of the 40 commands, in routing order.
std::vector<CommandSpec> desktop_command_specs();

// What the built-in desktop bodies need from the shell.
struct DesktopHooks {
  // Marks the program to start again after it exits and asks the event loop to exit; fails when
  // the request could not be delivered (the caller then falls back on an immediate restart).
  std::function<Result<void>()> request_restart;
  // Runs the exit clean-up, starts a new instance with the same arguments and exits with 0.
  std::function<void()> restart_now;
  // Whether the window `label` has the input focus, asked on the window loop; none when the loop
  // could not answer.
  std::function<std::optional<bool>(std::string_view label)> window_focused;
  // Opens an address with the system's default handler; the failure text is passed through.
  std::function<Result<void>(const std::string& url)> open_link;
  // The start-at-login facility, registered by the run routine before any window exists; null
  // only in tests that leave it out.
  std::shared_ptr<platform::Autostart> autostart;
};

// The desktop handler's table with the bodies of this layer plugged in (start-up status and start
// over, notices_open_link, autostart_get, autostart_set, window_snap_layouts). `spawn` runs the task arms;
// `sequences` makes the "consents" sequence of privacy_save (without it, `spawn` runs it).
CommandTable make_desktop_commands(TaskSpawner spawn, DesktopHooks hooks,
                                   const SequenceMaker& sequences = nullptr);

// The desktop handler: true when an arm took the invoke (only then is it moved from).
inline bool desktop_invoke_handler(const CommandTable& table, Invoke&& invoke) {
  return table.handle(std::move(invoke));
}

}  // namespace vq::desktop
