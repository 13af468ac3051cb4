#pragma once
// The profile and preference commands as router-ready bodies, and the data store's reaction to a
// change of the signed-in user. They reach the library through LibraryAccess, which the owner of
// the `Library` state builds from its two locks.
//
// Lock order: a command copies the user id with `current_user` (the user lock is taken and
// released inside), and only then calls `with_connection`, which holds the store lock for the
// whole store step. No code here holds both locks. Each body reads its arguments first, then
// checks the user (profile commands fail with "sign_in_required" while nobody is signed in; the
// preference commands use "local"), then takes the store lock ("poisoned lock: another task
// failed inside"), then answers with the store's result or its failure text unchanged.
// Any thread on which the command frame runs commands.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vq/app_core/prefs.h"
#include "vq/app_core/user_ids.h"
#include "vq/core/command_args.h"

struct sqlite3;

namespace vq::app {

struct LibraryAccess {
  // A copy of the signed-in user id, none while nobody is signed in. A poisoned user lock is read
  // anyway: the id is a plain value that no holder can leave half-written.
  std::function<std::optional<std::string>()> current_user;
  // Runs `step` with the open connection while holding the store lock; fails with the
  // poisoned-lock text when the lock is poisoned, and poisons it when `step` throws.
  std::function<CommandResult(const std::function<CommandResult(sqlite3*)>& step)> with_connection;
  // Stores the user id reported by the account layer under the user lock; true when adoption of
  // the "local" data must follow (see replace_user).
  std::function<bool(const std::optional<std::string>&)> set_user;
};

// The rule for a reported user id, applied under the user lock: the value is stored; the answer is
// true only when it names a user and differs from the one stored before.
bool replace_user(std::optional<std::string>& current, const std::optional<std::string>& reported);

CommandResult profiles_list(const LibraryAccess& library, const CommandArgs& args);
// "name", "data" → new id.
CommandResult profile_create(const LibraryAccess& library, const CommandArgs& args);
// "id", "data" → null. The data is checked before the row is looked for.
CommandResult profile_update(const LibraryAccess& library, const CommandArgs& args);
// "id", "name" → null.
CommandResult profile_rename(const LibraryAccess& library, const CommandArgs& args);
// "id" → null.
CommandResult profile_delete(const LibraryAccess& library, const CommandArgs& args);
// "id", "prefix" → new id.
CommandResult profile_duplicate(const LibraryAccess& library, const CommandArgs& args);
// "names" (exactly three texts) → true when the defaults were created, false when the user had
// profiles.
CommandResult profiles_seed(const LibraryAccess& library, const CommandArgs& args);
inline constexpr std::string_view kPrefsNotRead = "preferences not read for this user";

// Whose preferences each window was last answered with. A page sends back whole records built on
// what it read, so a record is stored only for the user that the same window last read: one read
// before a change of user (the page hears of the change later) is refused, never stored over the
// next user's. Its lock is taken inside the store step and calls nothing.
class PrefsReaders {
 public:
  void note(std::string_view window, std::string_view user);
  bool read_for(std::string_view window, std::string_view user) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> users_;  // window label → user id; guarded by mutex_
};

// → the 18-key Prefs of the current user or of "local", noted as what `window` read.
CommandResult prefs_get(const LibraryAccess& library, PrefsReaders& readers, std::string_view window,
                        const CommandArgs& args);
// "prefs" → null, stored for the current user or for "local" when `window` last read that user's
// record; otherwise it fails with kPrefsNotRead and stores nothing.
CommandResult prefs_set(const LibraryAccess& library, const PrefsReaders& readers, std::string_view window,
                        const CommandArgs& args);

// The Prefs of the current user, or of "local" while nobody is signed in (keepInTray for the close
// handler, noticeToast for notifications).
Result<Prefs> load_current_prefs(const LibraryAccess& library);

// Told by the account layer on every emission of the account status. Adopts the "local" data for
// a newly signed-in user; a failure is only logged as "[library] could not adopt local data".
void on_account_user_changed(const LibraryAccess& library, const std::optional<std::string>& user_id);

}  // namespace vq::app
