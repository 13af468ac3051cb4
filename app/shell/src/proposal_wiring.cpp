/*
 * Gives the proposal and assistant commands their bodies in the command table; four of them work
 * from the call's arguments alone, while assistant_fit_plan also receives the library.
 */
#include "vq/app_shell/proposal_wiring.h"

#include "state_body.h"
#include "vq/app_core/assistant_commands.h"
#include "vq/app_shell/library_wiring.h"

namespace vq::app {

void wire_proposal_commands(desktop::CommandTable& table) {
  table.set_check("proposal_resolve", "decisions", check_decisions);
  using ArgsBody = CommandResult (*)(const CommandArgs&);
  const std::pair<const char*, ArgsBody> plain[] = {
      {"proposal_split", proposal_split},
      {"proposal_compare", proposal_compare},
      {"proposal_resolve", proposal_resolve},
      {"assistant_language", assistant_language},
  };
  for (const auto& [name, body] : plain) {
    // The function pointer is copied into the closure because the table outlives this local array
    // and its loop variable.
    table.set_body(name, [body](const desktop::CommandCall& call) { return body(call.args()); });
  }
  table.set_body("assistant_fit_plan",
                 with_state_args(states::kLibrary, [](Library& library, const CommandArgs& args) {
                   return assistant_fit_plan(library_access(library), args);
                 }));
}

}  // namespace vq::app
