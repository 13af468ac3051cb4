/*
 * Moves rows of the scripts table between SQLite and ScriptRecord. Reads go through one loop that
 * steps a query and lets a reader fill each record by column position, so a column list and its
 * reader must change together. The two reads made for whole listings are sorted here on small
 * keys, while the general one leaves ordering to SQL; both give the same order. Writes are split
 * into helpers that bind a statement the caller has prepared, which a long pass can reuse, and
 * wrappers that prepare one for a single call.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "script_index_internal.h"

namespace vq::app {
namespace {

// The order is a contract with fill_from_row, which reads by index from 0; a column inserted in
// the middle shifts every later one.
constexpr std::string_view kColumns =
    "id, title, body, created_at, updated_at, recognition_lang, file, doc_id, stamp, file_size, file_mtime, "
    "words";

void fill_from_row(const Statement& s, ScriptRecord& r) {
  r.id = s.int64(0);
  r.title = s.text(1);
  r.body = s.text(2);
  r.created_at = s.int64(3);
  r.updated_at = s.int64(4);
  r.recognition_lang = s.optional_text(5);
  r.file = s.optional_text(6);
  r.doc_id = s.optional_text(7);
  r.stamp = s.optional_text(8);
  r.file_size = s.optional_int64(9);
  r.file_mtime = s.optional_int64(10);
  r.words = s.int64(11);
}

ScriptRecord script_from_row(const Statement& s) {
  ScriptRecord r;
  fill_from_row(s, r);
  return r;
}

// Rows of `sql` (no parameters), each read by `read` into its place in the vector.
template <class Read>
Result<std::vector<ScriptRecord>> select_rows(sqlite3* db, std::string_view sql, Read read) {
  VQ_TRY(Statement stmt, Statement::prepare(db, sql));
  std::vector<ScriptRecord> rows;
  // Records are large: growing the vector would move each of them several times.
  VQ_TRY(int64_t count, query_i64(db, "SELECT count(*) FROM scripts"));
  // The count covers the whole table, so a filtered query may reserve more than it fills. That
  // costs only capacity.
  rows.reserve(static_cast<size_t>(std::max<int64_t>(count, 0)));
  while (true) {
    VQ_TRY(bool row, stmt.step());
    if (!row) break;
    // The reader sets just the fields its query selects; the others keep the defaults of a new
    // record.
    read(stmt, rows.emplace_back());
  }
  return rows;
}

// Positions of `rows` newest first: by updated_at, then id, both descending. A stable radix sort by
// bytes, id first, so it stays linear in the rows; a byte every key shares moves nothing.
std::vector<uint32_t> newest_first(const std::vector<ScriptRecord>& rows) {
  struct Key {
    uint64_t updated_at;
    uint64_t id;
    uint32_t at;
  };
  // Ascending unsigned order of these is descending signed order of the values.
  auto descending = [](int64_t v) { return ~(static_cast<uint64_t>(v) ^ (uint64_t{1} << 63)); };
  // For example, 5 becomes 0x7FFFFFFFFFFFFFFA, 3 becomes 0x7FFFFFFFFFFFFFFC and -1 becomes
  // 0x8000000000000000, so ascending order puts them as 5, 3, -1.
  std::vector<Key> keys(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    keys[i] = {descending(rows[i].updated_at), descending(rows[i].id), static_cast<uint32_t>(i)};
  std::vector<Key> spare(rows.size());
  // Passes 0 to 7 take the bytes of id from the lowest up, passes 8 to 15 those of updated_at. The
  // last passes weigh most, so id only settles ties. The check for empty keys guards keys.front()
  // below.
  for (int pass = 0; pass < 16 && !keys.empty(); ++pass) {
    uint64_t Key::*field = pass < 8 ? &Key::id : &Key::updated_at;
    const int shift = (pass % 8) * 8;
    auto byte = [field, shift](const Key& k) { return static_cast<size_t>(k.*field >> shift & 0xff); };
    std::array<size_t, 256> start{};
    for (const Key& k : keys) ++start[byte(k)];
    if (start[byte(keys.front())] == keys.size()) continue;
    size_t sum = 0;
    // Turns counts into first positions: counts 2, 0, 3 become 0, 2, 2.
    for (size_t& count : start) sum += std::exchange(count, sum);
    // Going forward and bumping the position after each copy keeps keys with equal bytes in their
    // earlier order; without that the work of previous passes would be lost.
    for (const Key& k : keys) spare[start[byte(k)]++] = k;
    keys.swap(spare);
  }
  std::vector<uint32_t> order;
  order.reserve(keys.size());
  for (const Key& k : keys) order.push_back(k.at);
  return order;
}

// Rows of `sql` (no ORDER BY) newest first, sorted here on their keys alone: SQLite's sorter copies
// and merges whole records, and grows faster than the rows. Each record moves once, along the cycles
// of the order, so no second vector of them is made.
template <class Read>
Result<std::vector<ScriptRecord>> select_rows_newest_first(sqlite3* db, std::string_view sql, Read read) {
  VQ_TRY(std::vector<ScriptRecord> rows, select_rows(db, sql, read));
  std::vector<uint32_t> order = newest_first(rows);  // order[k]: the row that goes to k
  // With order {2, 0, 1}, record 0 is held, record 2 moves to 0, record 1 moves to 2, and the held
  // one lands at 1. Each filled place is marked as its own source, so later starts skip it.
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    ScriptRecord held = std::move(rows[start]);
    size_t k = start;
    while (order[k] != start) {
      size_t from = order[k];
      rows[k] = std::move(rows[from]);
      order[k] = static_cast<uint32_t>(k);  // placed
      k = from;
    }
    rows[k] = std::move(held);
    order[k] = static_cast<uint32_t>(k);
  }
  return rows;
}

}  // namespace

constexpr std::string_view kRehearsalIdFloor = "SELECT coalesce(max(script_id), 0) FROM rehearsals";

// Takes the higher of the ids named by rehearsals and those held in memory, where no holder counts
// as 0. The scripts table itself is not consulted.
Result<int64_t> new_script_id_floor(const LibraryStore& store) {
  VQ_TRY(int64_t named, query_i64(store.conn(), std::string(kRehearsalIdFloor)));
  return std::max(named, store.held_script_ids ? store.held_script_ids->highest() : 0);
}

// The numbers follow the placeholders of kUpdateFileInfo, with the row id last. A statement used
// for several files must be reset before it comes here again.
Result<void> run_update_file_info(Statement& stmt, int64_t id, std::string_view file_name,
                                  const ScriptDocument& doc) {
  stmt.bind(1, file_name)
      .bind(2, std::string_view(doc.title))
      .bind(3, doc.updated_at)
      .bind(4, std::string_view(doc.stamp))
      .bind(5, doc.file_size)
      .bind(6, doc.file_mtime)
      .bind(7, doc.words)
      .bind(8, doc.front_matter ? doc.front_matter->id : std::nullopt)
      .bind(9, id);
  return stmt.run();
}

Result<int64_t> run_insert_row(sqlite3* db, Statement& stmt, std::string_view file_name,
                               const ScriptDocument& doc, int64_t id_floor) {
  stmt.bind(1, kLocalUser)
      .bind(2, std::string_view(doc.title))
      .bind(3, doc.created_at)
      .bind(4, doc.updated_at)
      .bind(5, file_name)
      .bind(6, doc.front_matter ? doc.front_matter->id : std::nullopt)
      .bind(7, std::string_view(doc.stamp))
      .bind(8, doc.file_size)
      .bind(9, doc.file_mtime)
      .bind(10, doc.words)
      .bind(11, id_floor);
  VQ_TRY_VOID(stmt.run());
  // SQLite keeps this value per connection, so it is read straight after the insert and from the
  // connection the statement belongs to. A failed insert has already returned, so an older id is
  // not reported.
  return last_insert_rowid(db);
}

// Fetches what matching files to rows needs, plus updated_at for the sort. The order matters to
// reconciliation: of rows whose names fold alike, the later one keeps the name, so this must agree
// with select_listed_rows.
Result<std::vector<ScriptRecord>> select_file_rows(sqlite3* db) {
  return select_rows_newest_first(
      db, "SELECT id, file, doc_id, file_size, file_mtime, updated_at FROM scripts WHERE file IS NOT NULL",
      [](const Statement& stmt, ScriptRecord& r) {
        r.id = stmt.int64(0);
        r.file = stmt.optional_text(1);
        r.doc_id = stmt.optional_text(2);
        r.file_size = stmt.optional_int64(3);
        r.file_mtime = stmt.optional_int64(4);
        r.updated_at = stmt.int64(5);
      });
}

// Includes rows without a file, and loads the body for those alone. created_at, recognition_lang
// and stamp are not filled.
Result<std::vector<ScriptRecord>> select_listed_rows(sqlite3* db) {
  return select_rows_newest_first(
      db,
      "SELECT id, title, CASE WHEN file IS NULL THEN body END, updated_at, file, file_size, file_mtime,"
      " words, doc_id FROM scripts",
      [](const Statement& stmt, ScriptRecord& r) {
        r.id = stmt.int64(0);
        r.title = stmt.text(1);
        r.body = stmt.text(2);
        r.updated_at = stmt.int64(3);
        r.file = stmt.optional_text(4);
        r.file_size = stmt.optional_int64(5);
        r.file_mtime = stmt.optional_int64(6);
        r.words = stmt.int64(7);
        r.doc_id = stmt.optional_text(8);
      });
}

// The clause is placed between the table name and ORDER BY, so it can be empty or a WHERE, but
// cannot bring its own ordering or limit. Nothing is bound to it.
Result<std::vector<ScriptRecord>> select_scripts(sqlite3* db, std::string_view clause) {
  std::string sql = "SELECT " + std::string(kColumns) + " FROM scripts " + std::string(clause) +
                    " ORDER BY updated_at DESC, id DESC";
  return select_rows(db, sql, fill_from_row);
}

Result<ScriptRecord> select_script_row(sqlite3* db, int64_t id) {
  VQ_TRY(Statement stmt,
         Statement::prepare(db, "SELECT " + std::string(kColumns) + " FROM scripts WHERE id = ?1"));
  stmt.bind(1, id);
  VQ_TRY(bool row, stmt.step());
  // A missing row is reported as an error of its own, apart from a failed query.
  if (!row) return store_error(kScriptNotFound);
  return script_from_row(stmt);
}

Result<void> update_script_file_info(sqlite3* db, int64_t id, std::string_view file_name,
                                     const ScriptDocument& doc) {
  VQ_TRY(Statement stmt, Statement::prepare(db, kUpdateFileInfo));
  return run_update_file_info(stmt, id, file_name, doc);
}

Result<int64_t> insert_script_row(const LibraryStore& store, std::string_view file_name,
                                  const ScriptDocument& doc) {
  // Read anew on each call, whereas a reconciliation reads it once and passes it to run_insert_row
  // for all its new files.
  VQ_TRY(int64_t floor, new_script_id_floor(store));
  VQ_TRY(Statement stmt, Statement::prepare(store.conn(), kInsertRow));
  return run_insert_row(store.conn(), stmt, file_name, doc, floor);
}

}  // namespace vq::app
