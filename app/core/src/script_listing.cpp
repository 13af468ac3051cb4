#include <algorithm>
#include <unordered_set>
#include <utility>

#include "read_ahead.h"
#include "script_index_internal.h"
#include "vq/core/documents_text.h"
#include "vq/core/text_rules.h"

namespace vq::app {
namespace fs = std::filesystem;

Result<std::vector<ScriptSummary>> list_scripts(LibraryStore& store, std::string_view query) {
  if (count_chars(query) > kSearchMaxChars) return unexpected(ErrorCode::kInvalidInput, "search too long");
  std::string search = lower_unicode(text::trim(query));
  std::vector<ScriptRecord> rows;
  bool rows_current = false;
  ForSearch for_search;
  for_search.fold = !search.empty();
  if (store.documents_dir) {
    VQ_TRY(bool changed, reconcile_documents(store, &rows, &for_search));
    rows_current = !changed;
  }
  if (!rows_current) {
    VQ_TRY(rows, select_listed_rows(store.conn()));
  }
  // A row is listed when its title holds the search; else a file's body is asked of the search
  // cache, and the bodies it cannot answer for are read ahead on a few threads, in row order.
  std::vector<char> title_holds(rows.size(), 1);
  if (!search.empty()) {
    for (size_t i = 0; i < rows.size(); ++i)
      title_holds[i] = lower_unicode(rows[i].title).find(search) != std::string::npos;
  }
  // The version of a file the folder shows now: what the cache must hold of it to answer.
  auto key_of = [&for_search](const ScriptRecord& row) -> std::optional<ScriptSearchCache::Key> {
    auto it = for_search.stamps.find(*row.file);
    if (it == for_search.stamps.end()) return std::nullopt;
    return it->second;
  };
  std::vector<std::optional<bool>> known(rows.size());
  struct ToRead {
    const std::string* name;
    std::optional<ScriptSearchCache::Key> key;
  };
  std::vector<ToRead> to_read;
  if (!search.empty() && store.documents_dir) {
    store.search.use_folder(*store.documents_dir);
    std::vector<std::optional<ScriptSearchCache::Key>> keys(rows.size());
    std::vector<size_t> bodied;  // the file rows whose body is searched, in row order
    std::vector<ScriptSearchCache::Ask> asks;
    std::vector<size_t> asked;  // the row of each ask
    for (size_t i = 0; i < rows.size(); ++i) {
      const ScriptRecord& row = rows[i];
      if (!row.file || title_holds[i]) continue;
      bodied.push_back(i);
      keys[i] = key_of(row);
      if (!keys[i]) continue;
      asks.push_back({&*row.file, &*keys[i]});
      asked.push_back(i);
    }
    auto answers = store.search.cached_all(asks, search);
    for (size_t k = 0; k < asked.size(); ++k) known[asked[k]] = answers[k];
    for (size_t i : bodied) {
      if (!known[i]) to_read.push_back({&*rows[i].file, std::move(keys[i])});
    }
  }
  // A body read for a search, refused as the index refuses it, and folded; a file that cannot be
  // read holds nothing, as an empty body. It is kept only when it is the version the folder showed
  // this listing: a file changed since does not get it.
  struct Folded {
    ScriptSearchCache::Folded folded;
    std::optional<ScriptSearchCache::Key> key;  // none when the file is not the one recorded
    bool found = false;
  };
  using FoldedBody = std::optional<Folded>;
  // Nothing is read without a folder: to_read is empty then.
  const fs::path* folder = store.documents_dir ? &*store.documents_dir : nullptr;
  BodyRoom room(store.search.body_room(to_read.size()));
  ReadAhead<FoldedBody> bodies(to_read.size(), [folder, &to_read, &room, &search](size_t i) -> FoldedBody {
    auto path = document_file_path(*folder, *to_read[i].name);
    if (!path) return std::nullopt;
    DocumentText read = read_document_text(*path);
    if (read.status != DocumentReadStatus::kOk || read.mtime_ms < 0) return std::nullopt;
    Document parsed = read_front_matter_in_place(std::move(read.text));
    if (parsed.body.size() > kScriptBodyMaxBytes) return std::nullopt;
    Folded out;
    const auto& key = to_read[i].key;
    if (key && *key == read.stamp) out.key = key;
    std::string lowered = lower_unicode(parsed.body);
    out.found = text_holds(lowered, search);
    if (out.key) out.folded = ScriptSearchCache::fold(*to_read[i].name, std::move(lowered), room);
    return out;
  });
  std::vector<ScriptSummary> out;
  out.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    ScriptRecord& row = rows[i];
    int64_t words =
        row.file ? std::max<int64_t>(row.words, 0) : static_cast<int64_t>(count_script_words(row.body));
    if (!title_holds[i]) {
      bool found = false;
      if (!row.file) {
        found = lower_unicode(row.body).find(search) != std::string::npos;
      } else if (known[i]) {
        found = *known[i];
      } else if (store.documents_dir) {
        FoldedBody body = *bodies.next();
        if (!body) {
          store.search.forget(*row.file);
        } else {
          found = body->found;
          if (body->key) {
            store.search.keep(*row.file, std::move(*body->key), std::move(body->folded));
          } else {
            store.search.forget(*row.file);
          }
        }
      }
      if (!found) continue;
    }
    out.push_back({row.id, std::move(row.title), row.updated_at, words});
  }
  // A listing answers first; what it read is folded for searches afterwards.
  if (search.empty() && store.documents_dir) store.search.prepare(std::move(for_search.unfolded));
  if (!search.empty() && store.documents_dir) {
    std::unordered_set<std::string> names;
    for (const auto& row : rows) {
      if (row.file) names.insert(*row.file);
    }
    store.search.keep_only(names);
  }
  return out;
}

}  // namespace vq::app
