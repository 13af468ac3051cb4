#pragma once
// Plugs the about window's commands (about_open, about_route) into the desktop table, over the
// webview shell. Called once on the main thread once the shell exists; the bodies then run on the
// command frame's threads. The shell must outlive the table.

#include "vq/desktop/command_frame.h"
#include "vq/platform/shell.h"

namespace vq::app {

void wire_about_commands(desktop::CommandTable& table, platform::Shell& shell);

}  // namespace vq::app
