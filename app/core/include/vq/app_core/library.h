#pragma once
// Library: the data store's long-lived state. The signed-in user id sits behind one lock; the store
// (the open database connection with the documents folder every script file name is relative to)
// behind a second. A command copies the user id under the first lock and releases it before it
// takes the second; no code holds both. Any thread may call; store operations run with the store
// lock held by their caller for their whole duration.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vq/app_core/profile_commands.h"
#include "vq/app_core/script_id_holds.h"
#include "vq/app_core/script_search.h"
#include "vq/app_core/sqlite.h"
#include "vq/app_core/user_ids.h"
#include "vq/base/clock.h"
#include "vq/base/result.h"
#include "vq/core/guarded.h"
#include "vq/platform/trash.h"

namespace vq::app {

// Steps of the script file operations where another program's write, or a kill, is worth trying.
enum class StoreStep {
  kSaveRead,          // a save (or a language change) is about to read the file its base is checked on
  kSaveWritten,       // its new text is written and flushed beside the file, not yet checked again
  kSaveChecked,       // the file checked again, the new text not yet in its place
  kSaveReplaced,      // the new text in place, the text it replaced not yet judged
  kSaveReadBack,      // the file about to be read back
  kMoveFileMoved,     // a folder move moved one more file; no row re-pointed yet
  kScriptFileWritten  // a database-held script's file written, its row not yet updated
};

struct LibraryStore {
  SqlitePtr db;
  std::optional<std::filesystem::path> documents_dir;  // none when the start-up found no folder
  platform::Trash* trash = nullptr;                    // where deleted script files go
  const Clock* clock = &system_clock();
  ScriptSearchCache search{};  // what searches keep of unchanged files
  // Ids of scripts that running readings will name; no new script takes one.
  std::shared_ptr<ScriptIdHolds> held_script_ids = std::make_shared<ScriptIdHolds>();
  // Test seam: told of each step as it is reached; never set in the program.
  std::function<void(StoreStep)> step_seam_for_testing{};

  sqlite3* conn() const { return db.get(); }
  int64_t now() const { return clock->unix_seconds(); }
  void reached(StoreStep step) const {
    if (step_seam_for_testing) step_seam_for_testing(step);
  }
};

class Library {
 public:
  Library(SqlitePtr db, std::optional<std::filesystem::path> documents_dir, platform::Trash& trash,
          const Clock& clock = system_clock())
      : store_(LibraryStore{std::move(db), std::move(documents_dir), &trash, &clock}) {}
  // A store prepared by the start-up; `store.trash` must be set.
  explicit Library(LibraryStore store) : store_(std::move(store)) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // A copy of the signed-in user id; "sign_in_required" when nobody is signed in, the poisoned-lock
  // text when a holder failed.
  Result<std::string> current_user();
  // Stores the new user id (none on sign-out).
  Result<void> set_user(std::optional<std::string> user_id);

  Guarded<std::optional<std::string>>& user() { return user_; }
  Guarded<LibraryStore>& store() { return store_; }
  PrefsReaders& prefs_readers() { return prefs_readers_; }

 private:
  PrefsReaders prefs_readers_;
  Guarded<std::optional<std::string>> user_;
  Guarded<LibraryStore> store_;
};

}  // namespace vq::app
