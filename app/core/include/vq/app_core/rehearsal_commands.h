#pragma once
// The nine rehearsal commands as router-ready bodies. Each reads its arguments first, then copies
// the signed-in user ("sign_in_required" without one), then holds the library's connection lock
// for its whole store and analysis work. Any thread on which the command frame runs commands.

#include <cstdint>
#include <vector>

#include "vq/app_core/coach.h"
#include "vq/app_core/profile_commands.h"
#include "vq/app_core/rehearsal_format.h"
#include "vq/core/command_args.h"

namespace vq::app {

// Reads the current text of a stored script while the connection lock is held; the library
// database layer provides it (load_script of the script operations).
using ConnectionScriptLoader = std::function<Result<std::string>(sqlite3* db, int64_t script_id)>;

struct RehearsalServices {
  LibraryAccess library;
  ConnectionScriptLoader load_script_text;
};

// {"enabled", "items"}.
CommandResult rehearsal_settings(const RehearsalServices& s, const CommandArgs& args);
// "enabled" → null.
CommandResult rehearsal_set_enabled(const RehearsalServices& s, const CommandArgs& args);
CommandResult rehearsal_list(const RehearsalServices& s, const CommandArgs& args);
// "id" → RehearsalDetail.
CommandResult rehearsal_get(const RehearsalServices& s, const CommandArgs& args);
// "id" → CoachReport.
CommandResult rehearsal_feedback(const RehearsalServices& s, const CommandArgs& args);
// "scriptId" → array of ReadingSummary, newest first.
CommandResult script_readings(const RehearsalServices& s, const CommandArgs& args);
CommandResult reading_counts(const RehearsalServices& s, const CommandArgs& args);
// "id" → null.
CommandResult rehearsal_delete(const RehearsalServices& s, const CommandArgs& args);
// → number deleted.
CommandResult rehearsal_delete_all(const RehearsalServices& s, const CommandArgs& args);

// Every rehearsal of one script analysed, highest id first; the first failing analysis fails all.
Result<std::vector<ReadingSummary>> script_rehearsals(sqlite3* db, std::string_view user_id,
                                                      int64_t script_id,
                                                      const ScriptTextLoader& load_script_text);

}  // namespace vq::app
