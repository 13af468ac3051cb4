/*
 * Binds about_open and about_route to the shell. The bodies keep a reference to it, so the shell
 * must outlive the table.
 */
#include "vq/app_shell/about_wiring.h"

#include "vq/app_shell/about_window.h"

namespace vq::app {

void wire_about_commands(desktop::CommandTable& table, platform::Shell& shell) {
  table.set_body("about_open", [&shell](const desktop::CommandCall&) -> CommandResult {
    VQ_TRY_VOID(open_about_window(shell, false));
    return nlohmann::ordered_json(nullptr);
  });
  table.set_body("about_route",
                 [&shell](const desktop::CommandCall& call) { return about_route(shell, call.args()); });
}

}  // namespace vq::app
