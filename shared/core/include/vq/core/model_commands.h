#pragma once
// The model commands of the page, ready for the application command handler: each reads its
// arguments through CommandArgs ("id", a text) and answers JSON or one code text.
// Each completes on the calling thread; model_download blocks it for the whole transfer, so the
// program runs it as a task of its own.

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
// null, always: sets the running download's cancel flag when there is one.
CommandResult model_cancel(ModelsState& state, const CommandArgs& args);
// null once the model folder is gone; "unknown", "busy" or "disk".
CommandResult model_remove(ModelsState& state, const CommandArgs& args);

}  // namespace vq
