/*
 * Connects the page's assistant_run and assistant_cancel commands to the assistant's state and
 * services. A run finds its states, reads its arguments, fills gaps in the wiring with the
 * program's defaults and hands all of it to assistant_run. Both commands work on the same
 * registered state, which is how a cancel reaches a run under way.
 */
#include "vq/app_shell/assistant_wiring.h"

#include <string>
#include <vector>

#include "state_body.h"
#include "vq/app_core/assistant_task.h"

namespace vq::app {
namespace {

// A failure becomes a general error whose message is the assistant's own code, so the page can
// tell the cases apart by that text.
CommandResult result_json(const AssistantResult& result) {
  if (!result) return Error(ErrorCode::kFailed, std::string(assistant_error_code(result.error())));
  return CommandResult(nlohmann::ordered_json(*result));
}

}  // namespace

void wire_assistant_commands(desktop::CommandTable& table, AssistantWiring wiring) {
  std::vector<std::string_view> names(kAssistantTaskNames.begin(), kAssistantTaskNames.end());
  table.set_check("assistant_run", "task", desktop::variant_check(names));
  table.set_body("assistant_run", [wiring](const desktop::CommandCall& call) -> CommandResult {
    auto state = call.state(states::kAssistant);
    if (!state) return missing_state(states::kAssistant);
    // Declared outside the branch so that it owns the state for the whole call; models is only a
    // plain pointer into it.
    std::shared_ptr<ModelsState> registered;
    ModelsState* models = wiring.models;
    if (models == nullptr) {
      registered = call.state(states::kModels);
      if (!registered) return missing_state(states::kModels);
      models = registered.get();
    }
    VQ_TRY(const std::string task_name, call.args().required("task", json::read_string));
    VQ_TRY(const std::string text, call.args().required("text", json::read_string));
    VQ_TRY(const std::optional<uint32_t> ratio, read_optional_u32_arg(call.args(), "ratioPermille"));
    // The name is looked up again here because the run needs the task's value, not its text.
    const auto task = assistant_task_from_name(task_name);
    if (!task) return Error(ErrorCode::kInvalidInput, "unknown task");

    AssistantRunServices services;
    services.job = AssistantJobServices{
        models, state.get(), wiring.events, wiring.plan ? wiring.plan : assistant_plan_of,
        wiring.resource_folder ? wiring.resource_folder : program_resource_folder};
    services.run_blocking = [pool = wiring.blocking](std::function<AssistantResult()> job) {
      return run_on_pool(*pool, std::move(job));
    };
    // Holds the state by shared ownership, so it exists for as long as this closure does.
    services.start_watchdog = [state, start = wiring.start_watchdog] {
      if (start) {
        start(state);
      } else {
        spawn_assistant_watchdog(state);
      }
    };
    return result_json(assistant_run(*state, services, *task, text, ratio));
  });
  table.set_body("assistant_cancel", [](const desktop::CommandCall& call) -> CommandResult {
    auto state = call.state(states::kAssistant);
    if (!state) return missing_state(states::kAssistant);
    // Only raises the flag and answers at once; it does not wait for the run to end.
    state->cancel = true;
    return CommandResult(nlohmann::ordered_json(nullptr));
  });
}

}  // namespace vq::app
