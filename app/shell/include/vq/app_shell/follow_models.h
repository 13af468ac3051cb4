#pragma once
// The follow session's speech engine: a catalogue model that is installed and meant for speech,
// verified and opened with the offline recogniser on the follow worker's thread.

#include "vq/app_core/follow_commands.h"
#include "vq/core/models_state.h"

namespace vq::app {

// Finds `model_id` in the models state's catalogue; fails unless it is a "live" or "accurate" model
// whose files are all present. The opener it returns verifies the files before creating the
// recogniser. `models` outlives every opener.
FollowModelFinder make_follow_model_finder(ModelsState& models);

}  // namespace vq::app
