#pragma once
// The library's share of the start-up sequence: open the database (falling back to an empty
// in-memory one with a problem code), then settle the documents folder and move script texts still
// held in the database into files. Runs once on the set-up thread, before `Library` exists. Writes
// only the start-up's own lines: "[startup] local data not encrypted yet",
// "[startup] local data not opened: {code}" and "[documents] scripts not moved to files yet".

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "vq/app_core/documents_state.h"
#include "vq/app_core/library.h"
#include "vq/platform/credential_store.h"

namespace vq::app {

struct StartupDatabase {
  SqlitePtr db;                        // the file's connection, or the in-memory fallback
  std::optional<std::string> problem;  // "data_locked", "newer_data" or "data_unavailable"
};

// Fails only when even the in-memory fallback cannot be opened (a set-up error).
Result<StartupDatabase> open_library_for_startup(const std::filesystem::path& database_path,
                                                 platform::CredentialStore& credentials);

// Picks the folder in use (creating the default folder), moves database-held scripts into it when
// it exists, and makes it the store's folder. A set `stop` ends the move between files. True when
// the move met the database damaged (SQLITE_CORRUPT, SQLITE_NOTADB): the start-up's "data_locked".
bool prepare_documents_for_startup(DocumentsState& documents, LibraryStore& store,
                                   const std::atomic<bool>* stop = nullptr);

}  // namespace vq::app
