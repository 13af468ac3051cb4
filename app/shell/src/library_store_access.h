#pragma once
// The library as the follow and rehearsal bodies reach it. Their script loaders run inside
// `with_connection`, where the store lock is already held, and need the documents folder that sits
// with the connection under that lock; this access lends them the held store. The closures keep the
// Library alive, so a follow worker that outlives its command still has it. Any thread.

#include <memory>

#include "vq/app_core/follow_commands.h"
#include "vq/app_core/library.h"
#include "vq/app_core/profile_commands.h"
#include "vq/app_core/rehearsal_commands.h"

namespace vq::app::detail {

struct LibraryStoreAccess {
  LibraryAccess access;
  // The current body of a stored script; only valid inside `access.with_connection`.
  ConnectionScriptLoader load_script_text;
  // Keeps a script id from new scripts while a reading may store under it; the same rule.
  ConnectionScriptHolder hold_script_id;
};

LibraryStoreAccess library_store_access(std::shared_ptr<Library> library);

}  // namespace vq::app::detail
