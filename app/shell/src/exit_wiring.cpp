/*
 * Binds the page_flushed command to flushed() on the shared FlushThenQuit and answers null,
 * ignoring the call's arguments.
 */
#include "exit_wiring.h"

namespace vq::app {

void wire_exit_commands(desktop::CommandTable& table, FlushThenQuit& flush_then_quit) {
  table.set_body("page_flushed", [&flush_then_quit](const desktop::CommandCall&) -> CommandResult {
    flush_then_quit.flushed();
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace vq::app
