/*
 * Binds the shortcuts command to its body; the closure shares ownership of `registered` but only
 * refers to `hotkeys`, which must outlive the table.
 */
#include "vq/app_shell/shortcuts_wiring.h"

namespace vq::app {

void wire_shortcuts_commands(desktop::CommandTable& table, platform::GlobalShortcuts& hotkeys,
                             std::shared_ptr<Registered> registered) {
  table.set_body("shortcuts_apply", [&hotkeys, registered](const desktop::CommandCall& call) {
    return shortcuts_apply(hotkeys, *registered, call.args());
  });
}

}  // namespace vq::app
