#include "vq/app_core/library_startup.h"

#include "vq/app_core/database.h"
#include "vq/app_core/script_ops.h"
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

void prepare_documents_for_startup(DocumentsState& documents, LibraryStore& store) {
  fs::path folder = documents.current_documents_dir();
  std::error_code ec;
  if (folder.lexically_normal() == documents.default_dir().lexically_normal())
    fs::create_directories(folder, ec);
  store.documents_dir = folder;
  if (!fs::is_directory(folder, ec)) {
    diag::log("documents", "scripts not moved to files yet");
    return;
  }
  // A save killed between writing and renaming leaves its temporary file behind.
  if (size_t removed = remove_saving_leftovers(folder); removed > 0)
    diag::log("documents", "{} unfinished save(s) removed", removed);
  if (!move_scripts_to_files(store)) diag::log("documents", "scripts not moved to files yet");
}

}  // namespace vq::app
