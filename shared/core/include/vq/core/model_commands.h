#pragma once
// The model commands of the page, ready for the application command handler: each reads its
// arguments through CommandArgs ("id", a text) and answers JSON or one code text.
// ai_plan, model_list, model_cancel and model_remove complete on the calling thread; model_download_spawn
// posts the download to a pool (the blocking pool: the transfer blocks its thread) and answers
// through `done` from that pool's thread when the download ends.

#include <functional>

#include "vq/base/event_sink.h"
#include "vq/core/command_args.h"
#include "vq/core/models_state.h"
#include "vq/core/task_pool.h"

namespace vq {

// The assistant plan (ai_plan_json); the first call runs the hardware check.
CommandResult ai_plan_command(ModelsState& state, const CommandArgs& args);
// The five entries {id, language, tier, totalBytes, status, downloading, credit} in catalogue order.
CommandResult model_list(ModelsState& state, const CommandArgs& args);
// null once the download completed; "unknown", "unsupported", "busy", "network", "checksum",
// "disk" or "canceled" otherwise.
CommandResult model_download_command(ModelsState& state, EventSink& events, const CommandArgs& args);
// Reads "id" at once (an invalid argument is answered before anything runs), then runs
// model_download_command on `pool`. `state` and `events` must outlive the task.
void model_download_spawn(ModelsState& state, EventSink& events, TaskPool& pool, const CommandArgs& args,
                          std::function<void(CommandResult)> done);
// null, always: sets the running download's cancel flag when there is one.
CommandResult model_cancel(ModelsState& state, const CommandArgs& args);
// null once the model folder is gone; "unknown", "busy" or "disk".
CommandResult model_remove(ModelsState& state, const CommandArgs& args);

}  // namespace vq
