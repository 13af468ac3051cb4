#pragma once
// Plugs the proposal commands, the fit plan and the language guess into the application table,
// with the per-element check of "decisions" that runs before any body. Called once on the main
// thread while the table is built; the bodies then run on the command frame's threads.

#include "vq/desktop/command_frame.h"

namespace vq::app {

void wire_proposal_commands(desktop::CommandTable& table);

}  // namespace vq::app
