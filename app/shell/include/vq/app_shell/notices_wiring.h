#pragma once
// Plugs the bodies of the server notices, survey and feedback commands into the desktop table.
// Called once on the main thread while the tables are built; the bodies then run on the command
// frame's worker threads and find the account, privacy and notices states the set-up registered.

#include "vq/desktop/command_frame.h"

namespace vq::app {

void wire_notices_commands(desktop::CommandTable& table);

}  // namespace vq::app
