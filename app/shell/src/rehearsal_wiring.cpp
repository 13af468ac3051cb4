/*
 * Wires the rehearsal and reading-count commands from one list; each call fetches the library,
 * builds its store access and hands both services and arguments to the listed body.
 */
#include "vq/app_shell/rehearsal_wiring.h"

#include "library_store_access.h"
#include "state_body.h"
#include "vq/app_core/rehearsal_commands.h"

namespace vq::app {
namespace {

using RehearsalBody = CommandResult (*)(const RehearsalServices&, const CommandArgs&);

struct RehearsalCommand {
  std::string_view name;
  RehearsalBody body;
};

// A new entry is wired by the loop below without further code, provided its function has the
// RehearsalBody signature.
constexpr RehearsalCommand kRehearsalCommands[] = {
    {"rehearsal_settings", rehearsal_settings},
    {"rehearsal_set_enabled", rehearsal_set_enabled},
    {"rehearsal_list", rehearsal_list},
    {"rehearsal_get", rehearsal_get},
    {"rehearsal_feedback", rehearsal_feedback},
    {"script_readings", script_readings},
    {"reading_counts", reading_counts},
    {"rehearsal_delete", rehearsal_delete},
    {"rehearsal_delete_all", rehearsal_delete_all},
};

}  // namespace

void wire_rehearsal_commands(desktop::CommandTable& table) {
  for (const RehearsalCommand& command : kRehearsalCommands) {
    table.set_body(command.name, [body = command.body](const desktop::CommandCall& call) -> CommandResult {
      auto library = call.state(states::kLibrary);
      if (!library) return missing_state(states::kLibrary);
      // The handle moves into the store access, so library must not be used after this; store
      // lives until the body has returned.
      detail::LibraryStoreAccess store = detail::library_store_access(std::move(library));
      return body(RehearsalServices{store.access, store.load_script_text}, call.args());
    });
  }
}

}  // namespace vq::app
