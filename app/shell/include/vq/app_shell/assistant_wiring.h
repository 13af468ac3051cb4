#pragma once
// Plugs the writing assistant's commands (assistant_run with its task check, assistant_cancel) into
// the application table. Called once on the main thread while the tables are built; the bodies then
// run on the command frame's threads (assistant_run on a long task's thread of its own).

#include <filesystem>
#include <functional>
#include <memory>

#include "vq/app_core/assistant_run.h"
#include "vq/base/event_sink.h"
#include "vq/core/task_pool.h"
#include "vq/desktop/command_frame.h"

namespace vq::app {

// What the assistant bodies need beyond the call's states.
struct AssistantWiring {
  ModelsState* models = nullptr;  // null: looked up as "ModelsState" in the call's registry
  EventSink* events = nullptr;
  std::function<AssistantPlanView(ModelsState&)> plan;
  std::function<Result<std::filesystem::path>()> resource_folder;
  TaskPool* blocking = nullptr;
  // Starts the watchdog over the call's state; spawn_assistant_watchdog when empty.
  std::function<void(std::shared_ptr<AssistantState>)> start_watchdog;
};

// Plugs assistant_run (with its task check) and assistant_cancel into the application table.
void wire_assistant_commands(desktop::CommandTable& table, AssistantWiring wiring);

}  // namespace vq::app
