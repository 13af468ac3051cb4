/*
 * Deleters for SQLite handles; a connection with unfinalized statements closes once the last is
 * finalized.
 */
#include "vq/app_core/sqlite.h"

#include <sqlite3.h>

namespace vq::app {

void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void SqliteFinalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

}  // namespace vq::app
