#pragma once
// The 65 application commands: their arms (states, argument keys and types, inline or task) and
// the bodies that run inside the application handler itself. Bodies owned by the data store,
// audio, models, reader, follow, assistant, tray and shortcut areas are plugged in with
// CommandTable::set_body by their owners; until then those names answer "Command {} not found".
// Built once at start-up on the main thread; then read from any thread.

#include <functional>
#include <string_view>
#include <vector>

#include "vq/base/event_sink.h"
#include "vq/desktop/command_frame.h"

namespace vq::app {

using desktop::CommandSpec;
using desktop::CommandTable;
using desktop::Invoke;
using desktop::SequenceMaker;
using desktop::TaskSpawner;

// The arms of the 65 application commands.
std::vector<CommandSpec> app_command_specs();

// What the built-in application bodies need from the rest of the program.
struct AppHooks {
  EventSink* events = nullptr;  // the windows' event bus; must outlive the table
  // Puts a Restart message on the running follow session's queue without waiting (dropped when no
  // session runs). Null while the follow area is not built.
  std::function<void()> follow_restart;
};

// The application handler's table with this handler's own bodies plugged in. `sequences` makes the
// worker sequences of the library, model and capture commands (without it they run on `spawn`).
CommandTable make_app_commands(TaskSpawner spawn, AppHooks hooks, const SequenceMaker& sequences = nullptr);

// The application handler: true when an arm took the invoke (only then is it moved from).
inline bool app_invoke_handler(const CommandTable& table, Invoke&& invoke) {
  return table.handle(std::move(invoke));
}

}  // namespace vq::app
