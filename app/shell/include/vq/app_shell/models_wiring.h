#pragma once
// Plugs the model commands (the hardware plan, the list, download, cancel and remove) into the
// application table, over the registered "ModelsState". Called once on the main thread while the
// tables are built; the bodies then run on the command frame's threads.

#include "vq/base/event_sink.h"
#include "vq/desktop/command_frame.h"

namespace vq::app {

// `events` carries the download's progress and must outlive every transfer.
void wire_models_commands(desktop::CommandTable& table, EventSink& events);

}  // namespace vq::app
