#pragma once
// The application commands: their arms (states, argument keys and types, inline or task, and the
// sequence a task runs on). The table is only the declaration: each area's *_wiring.cpp plugs its
// bodies in with CommandTable::set_body; until then those names answer "Command {} not found".
// Built once at start-up on the main thread; then read from any thread.

#include <string_view>
#include <vector>

#include "vq/desktop/command_frame.h"

namespace vq::app {

using desktop::CommandSpec;
using desktop::CommandTable;
using desktop::Invoke;
using desktop::SequenceMaker;
using desktop::TaskSpawner;

// The arms of the application commands.
std::vector<CommandSpec> app_command_specs();

// The application handler's table, with no body plugged in yet. `sequences` makes the worker
// sequences of the library, model and capture commands (without it they run on `spawn`).
CommandTable make_app_commands(TaskSpawner spawn, const SequenceMaker& sequences = nullptr);

// The application handler: true when an arm took the invoke (only then is it moved from).
inline bool app_invoke_handler(const CommandTable& table, Invoke&& invoke) {
  return table.handle(std::move(invoke));
}

}  // namespace vq::app
