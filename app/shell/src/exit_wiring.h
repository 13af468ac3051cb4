#pragma once
// Plugs page_flushed, the page's answer to "flush-pending", into the application table. Called once
// on the main thread while the tables are built; the body then runs inline on the main thread.

#include "app_exit.h"
#include "vq/desktop/command_frame.h"

namespace vq::app {

// `flush_then_quit` must outlive the table.
void wire_exit_commands(desktop::CommandTable& table, FlushThenQuit& flush_then_quit);

}  // namespace vq::app
