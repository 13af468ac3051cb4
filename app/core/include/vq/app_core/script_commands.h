#pragma once
// The script commands as the router calls them: each reads its JSON arguments through the command
// frame, checks the sign-in, takes the library store lock for its whole store operation and answers
// JSON or one failure text. Any thread may call them; the program runs them as tasks on the
// "library" sequence, one at a time, except script_sections, which needs no store and runs inline.

#include "vq/app_core/library.h"
#include "vq/core/command_args.h"

namespace vq::app {

// "query" → [{id, title, updatedAt, words}], newest first.
CommandResult scripts_list(Library& library, const CommandArgs& args);
// "id" → {id, title, body, updatedAt, recognitionLang, version}.
CommandResult script_get(Library& library, const CommandArgs& args);
// "title", "body" → the new id.
CommandResult script_create(Library& library, const CommandArgs& args);
// "id", "title", "body", "base" (optional) → {updatedAt, version}; "changed_outside" on a stale base.
CommandResult script_update(Library& library, const CommandArgs& args);
// "id" → null; the file goes to the trash.
CommandResult script_delete(Library& library, const CommandArgs& args);
// "body" → [{title, line}] for every "# " heading. Needs no state and no sign-in.
CommandResult script_sections(const CommandArgs& args);
// "id", "lang" ("es", "en", null or absent), "base" (optional) → the new version.
CommandResult script_set_lang(Library& library, const CommandArgs& args);
// "scriptId" (optional), "interfaceLocale" → "es" or "en".
CommandResult recognition_lang(Library& library, const CommandArgs& args);
// "id", "prefix" → the copy's id.
CommandResult script_duplicate(Library& library, const CommandArgs& args);

}  // namespace vq::app
