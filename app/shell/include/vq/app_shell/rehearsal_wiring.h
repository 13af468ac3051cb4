#pragma once
// Plugs the nine rehearsal commands (recording choice, list, one rehearsal, its coaching report,
// the readings of a script, the counts per script, deletes) into the application table, over the
// registered "Library". Wired once on the main thread; the bodies run on the command threads.

#include "vq/desktop/command_frame.h"

namespace vq::app {

void wire_rehearsal_commands(desktop::CommandTable& table);

}  // namespace vq::app
