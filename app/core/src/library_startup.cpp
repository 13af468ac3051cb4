#include "vq/app_core/library_startup.h"

#include "vq/app_core/database.h"
#include "vq/app_core/documents_state.h"
#include "vq/app_core/script_ops.h"
#include "vq/app_core/sql.h"
#include "vq/base/diag.h"
#include "vq/core/files.h"

namespace vq::app {
namespace fs = std::filesystem;

Result<StartupDatabase> open_library_for_startup(const fs::path& database_path,
                                                 platform::CredentialStore& credentials) {
  DatabaseOpening opening = open_library_database(database_path, credentials);
  switch (opening.kind) {
    case DatabaseOpening::Kind::kEncrypted:
      return StartupDatabase{std::move(opening.db), std::nullopt};
    case DatabaseOpening::Kind::kPlain:
      diag::log("startup", "local data not encrypted yet");
      return StartupDatabase{std::move(opening.db), std::nullopt};
    case DatabaseOpening::Kind::kFailed:
      break;
  }
  std::string code(startup_problem_code(opening.message));
  diag::log("startup", "local data not opened: {}", code);
  VQ_TRY(SqlitePtr memory, open_memory_database());
  return StartupDatabase{std::move(memory), std::move(code)};
}

namespace {

// A documents folder move that a kill interrupted: the rest of the files follow the others into the
// new folder; when that folder cannot take them, the ones that went come back. Either way every
// script keeps its row.
bool settle_documents_move(DocumentsState& documents, LibraryStore& store, const DocumentsMove& move) {
  diag::log("documents", "an interrupted move of the documents folder is settled");
  if (folder_allowed(move.to, documents.not_allowed_roots())) {
    store.documents_dir = move.from;
    if (resume_documents_move(store, move.to, move.files) && documents.set_documents_dir(move.to)) {
      documents.clear_move();
      return true;
    }
  }
  std::optional<std::vector<DocumentsMoveFile>> back;
  if (move.files) {
    back.emplace();
    for (const auto& f : *move.files) back->push_back({f.id, f.to, f.from});
  }
  store.documents_dir = move.to;
  if (resume_documents_move(store, move.from, back) && documents.set_documents_dir(move.previous_dir)) {
    documents.clear_move();
    return true;
  }
  return false;
}

}  // namespace

bool prepare_documents_for_startup(DocumentsState& documents, LibraryStore& store,
                                   const std::atomic<bool>* stop) {
  if (auto move = documents.recorded_move(); move && !settle_documents_move(documents, store, *move)) {
    // Without a folder no listing drops the rows of files still in the other one.
    diag::log("documents", "the interrupted move could not be settled; it is tried again at the next start");
    store.documents_dir.reset();
    return false;
  }
  fs::path folder = documents.current_documents_dir();
  std::error_code ec;
  if (folder.lexically_normal() == documents.default_dir().lexically_normal())
    fs::create_directories(folder, ec);
  store.documents_dir = folder;
  if (!fs::is_directory(folder, ec)) {
    diag::log("documents", "scripts not moved to files yet");
    return false;
  }
  // A save killed between writing and renaming leaves its temporary file behind.
  if (size_t removed = remove_saving_leftovers(folder); removed > 0)
    diag::log("documents", "{} unfinished save(s) removed", removed);
  if (auto moved = move_scripts_to_files(store, stop); !moved) {
    diag::log("documents", "scripts not moved to files yet");
    return is_damaged_database_error(moved.error());
  }
  return false;
}

}  // namespace vq::app
