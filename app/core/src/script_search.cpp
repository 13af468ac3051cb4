#include "vq/app_core/script_search.h"

#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "read_ahead.h"
#include "vq/app_core/script_index.h"
#include "vq/base/thread_name.h"
#include "vq/core/documents.h"
#include "vq/core/documents_text.h"

namespace vq::app {
namespace {

constexpr uint32_t kFilterBits = 8192;

// Pairs and triples share the bits; the length in the top byte keeps "ab" and "ab\0" apart.
uint32_t ngram_bit(uint32_t packed) { return (packed * 0x9E3779B1u) >> (32 - 13); }

uint32_t pair_at(std::string_view s, size_t i) {
  return 2u << 24 | static_cast<uint32_t>(static_cast<unsigned char>(s[i])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8;
}

uint32_t triple_at(std::string_view s, size_t i) {
  return 3u << 24 | static_cast<uint32_t>(static_cast<unsigned char>(s[i])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[i + 2])) << 16;
}

static_assert(kFilterBits == 128 * 64);

// Frees a body's buffer: assigning an empty string would keep it (the empty string's own buffer
// is copied into it), so a filter entry would hold its whole body uncounted.
void release(std::string& body) { std::string().swap(body); }

// The preparation gives way to the page and to every command: it only saves a later search time.
void lower_priority() {
  constexpr int kNice = 10;
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNice);
}

}  // namespace

// The folding a listing left behind, on threads of its own: each claims the next file, folds it
// (reading it again when the listing kept no body) and hands the result over.
class ScriptSearchCache::Preparation {
 public:
  struct Done {
    std::string name;
    Key key;
    Folded folded;
  };
  Preparation(std::filesystem::path folder, std::vector<Unfolded> files)
      : folder_(std::move(folder)), files_(std::move(files)) {
    const size_t threads = files_.size() < kReadAheadParallelFrom ? 1 : parallel_readers();
    threads_.reserve(threads);
    for (size_t t = 0; t < threads; ++t)
      threads_.emplace_back([this] {
        set_current_thread_name("vq-search-fold");
        run();
      });
  }
  Preparation(const Preparation&) = delete;
  Preparation& operator=(const Preparation&) = delete;
  ~Preparation() { (void)stop(); }

  // Ends the threads once each has folded the file it holds; answers the files none of them reached.
  std::vector<Unfolded> stop() {
    stopping_.store(true, std::memory_order_relaxed);
    threads_.clear();  // joins
    std::vector<Unfolded> left;
    for (size_t i = std::min(next_.load(), files_.size()); i < files_.size(); ++i)
      left.push_back(std::move(files_[i]));
    files_.clear();
    return left;
  }
  void wait() { threads_.clear(); }
  std::vector<Done> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(done_, {});
  }

 private:
  void run() {
    lower_priority();
    while (!stopping_.load(std::memory_order_relaxed)) {
      const size_t i = next_.fetch_add(1);
      if (i >= files_.size()) return;
      std::optional<Done> done = fold_file(files_[i]);
      if (!done) continue;
      std::lock_guard lock(mutex_);
      done_.push_back(std::move(*done));
    }
  }

  // A kept body is folded as it is (the cache falls back to its filter when it no longer fits); a
  // file read again gives its filter, and only when it is still the version the listing read.
  std::optional<Done> fold_file(Unfolded& file) const {
    Done done{std::move(file.name), file.key, {}};
    if (file.body) {
      done.folded.body = lower_unicode(*file.body);
      release(*file.body);
      return done;
    }
    auto path = document_file_path(folder_, done.name);
    if (!path) return std::nullopt;
    DocumentText read = read_document_text(*path);
    if (read.status != DocumentReadStatus::kOk || !(read.stamp == file.key)) return std::nullopt;
    Document parsed = read_front_matter_in_place(std::move(read.text));
    if (parsed.body.size() > kScriptBodyMaxBytes) return std::nullopt;
    done.folded.filter = std::make_unique<const NgramFilter>(lower_unicode(parsed.body));
    return done;
  }

  const std::filesystem::path folder_;
  std::vector<Unfolded> files_;  // each taken by the thread that claims its index
  std::atomic<size_t> next_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<Done> done_;  // guarded by mutex_
  std::vector<std::jthread> threads_;
};

ScriptSearchCache::ScriptSearchCache() = default;
ScriptSearchCache::ScriptSearchCache(ScriptSearchCache&&) noexcept = default;
ScriptSearchCache& ScriptSearchCache::operator=(ScriptSearchCache&&) noexcept = default;
ScriptSearchCache::~ScriptSearchCache() = default;

NgramFilter::NgramFilter(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    bytes_[byte >> 6] |= uint64_t{1} << (byte & 63);
    if (i + 1 < text.size()) set(ngram_bit(pair_at(text, i)));
    if (i + 2 < text.size()) set(ngram_bit(triple_at(text, i)));
  }
}

bool NgramFilter::may_contain(std::string_view needle) const {
  for (size_t i = 0; i < needle.size(); ++i) {
    auto byte = static_cast<unsigned char>(needle[i]);
    if ((bytes_[byte >> 6] >> (byte & 63) & 1) == 0) return false;
    if (i + 1 < needle.size() && !test(ngram_bit(pair_at(needle, i)))) return false;
    if (i + 2 < needle.size() && !test(ngram_bit(triple_at(needle, i)))) return false;
  }
  return true;
}

bool text_holds(std::string_view text, std::string_view needle) {
  return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

size_t ScriptSearchCache::entry_bytes(std::string_view name, size_t body_bytes) {
  // The map's node with its links and bucket, the name and stamp beyond the in-place string
  // buffer, and the body.
  constexpr size_t kNode = sizeof(std::pair<const std::string, Entry>) + 4 * sizeof(void*);
  constexpr size_t kStampBytes = 65;
  const size_t name_bytes = name.size() >= sizeof(std::string) ? name.size() + 1 : 0;
  return kNode + name_bytes + kStampBytes + body_bytes;
}

ScriptSearchCache::Folded ScriptSearchCache::fold(std::string_view name, std::string lowered,
                                                  BodyRoom& room) {
  Folded out;
  out.body = std::move(lowered);
  if (!room.take(entry_bytes(name, out.body.capacity()))) {
    out.filter = std::make_unique<const NgramFilter>(out.body);
    release(out.body);
  }
  return out;
}

void ScriptSearchCache::use_folder(const std::filesystem::path& folder) {
  if (folder == folder_) return;
  preparing_.reset();
  entries_.clear();
  held_bytes_ = 0;
  unprepared_.clear();
  unprepared_body_bytes_ = 0;
  folder_ = folder;
}

size_t ScriptSearchCache::body_room(size_t files) {
  settle();
  const size_t filters = files * (entry_bytes("", 0) + sizeof(NgramFilter));
  const size_t used = held_bytes_ + unprepared_body_bytes_ + filters;
  return used >= kSearchCacheMaxBytes ? 0 : kSearchCacheMaxBytes - used;
}

void ScriptSearchCache::settle() {
  if (!preparing_) return;
  std::vector<Unfolded> left = preparing_->stop();
  for (auto& done : preparing_->take()) keep_entry(done.name, done.key, std::move(done.folded));
  preparing_.reset();
  for (auto& file : left) {
    if (file.body) unprepared_body_bytes_ += entry_bytes(file.name, file.body->size());
    std::string name = file.name;
    unprepared_.insert_or_assign(std::move(name), std::move(file));
  }
}

void ScriptSearchCache::drop_unprepared(const std::string& name) {
  auto it = unprepared_.find(name);
  if (it == unprepared_.end()) return;
  if (it->second.body) unprepared_body_bytes_ -= entry_bytes(name, it->second.body->size());
  unprepared_.erase(it);
}

void ScriptSearchCache::prepare(std::vector<Unfolded> files) {
  settle();
  for (auto& file : files) {
    drop_unprepared(file.name);
    std::string name = file.name;
    unprepared_.emplace(std::move(name), std::move(file));
  }
  if (unprepared_.empty()) return;
  std::vector<Unfolded> all;
  all.reserve(unprepared_.size());
  for (auto& [name, file] : unprepared_) all.push_back(std::move(file));
  unprepared_.clear();
  unprepared_body_bytes_ = 0;
  preparing_ = std::make_unique<Preparation>(folder_, std::move(all));
}

void ScriptSearchCache::wait_prepared() {
  if (preparing_) preparing_->wait();
  settle();
}

std::vector<std::optional<bool>> ScriptSearchCache::cached_all(std::span<const Ask> asks,
                                                               std::string_view needle) {
  settle();
  std::vector<std::optional<bool>> out(asks.size());
  struct Scan {
    size_t ask;
    std::string_view body;
  };
  std::vector<Scan> scans;
  size_t bytes = 0;
  for (size_t i = 0; i < asks.size(); ++i) {
    auto it = entries_.find(*asks[i].name);
    if (it == entries_.end() || it->second.key != *asks[i].key) continue;
    const Entry& entry = it->second;
    if (entry.filter) {
      if (!entry.filter->may_contain(needle)) out[i] = false;
      continue;
    }
    scans.push_back({i, entry.body});
    bytes += entry.body.size();
  }
  std::vector<char> found(scans.size());
  auto scan = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) found[k] = text_holds(scans[k].body, needle);
  };
  // Below a few megabytes a thread costs about what it saves.
  constexpr size_t kParallelScanFrom = 4u << 20;
  const size_t threads = bytes < kParallelScanFrom ? 1 : parallel_readers();
  // Shares of about equal bytes: one long body must not leave the other threads idle.
  std::vector<size_t> cuts{0};
  size_t taken = 0;
  for (size_t k = 0; k < scans.size() && cuts.size() < threads; ++k) {
    taken += scans[k].body.size();
    if (taken * threads >= bytes * cuts.size()) cuts.push_back(k + 1);
  }
  cuts.push_back(scans.size());
  {
    std::vector<std::jthread> helpers;
    for (size_t t = 1; t + 1 < cuts.size(); ++t)
      helpers.emplace_back([&scan, from = cuts[t], to = cuts[t + 1]] {
        set_current_thread_name("vq-search-scan");
        scan(from, to);
      });
    scan(cuts[0], cuts[1]);
  }
  for (size_t k = 0; k < scans.size(); ++k) out[scans[k].ask] = found[k] != 0;
  return out;
}

void ScriptSearchCache::keep(const std::string& name, Key key, Folded folded) {
  settle();
  drop_unprepared(name);
  keep_entry(name, std::move(key), std::move(folded));
}

void ScriptSearchCache::keep_entry(const std::string& name, Key key, Folded folded) {
  if (auto it = entries_.find(name); it != entries_.end()) erase(it);
  Entry entry{std::move(key), std::move(folded.body), std::move(folded.filter), 0};
  if (!entry.filter) {
    entry.bytes = entry_bytes(name, entry.body.capacity());
    if (held_bytes_ + entry.bytes > kSearchCacheMaxBytes) {
      entry.filter = std::make_unique<const NgramFilter>(entry.body);
      release(entry.body);
    }
  }
  if (entry.filter) {
    entry.bytes = entry_bytes(name, 0) + sizeof(NgramFilter);
    if (held_bytes_ + entry.bytes > kSearchCacheMaxBytes) return;
  }
  held_bytes_ += entry.bytes;
  entries_.emplace(name, std::move(entry));
}

void ScriptSearchCache::forget(const std::string& name) {
  settle();
  drop_unprepared(name);
  if (auto it = entries_.find(name); it != entries_.end()) erase(it);
}

void ScriptSearchCache::erase(std::unordered_map<std::string, Entry>::iterator it) {
  held_bytes_ -= it->second.bytes;
  entries_.erase(it);
}

void ScriptSearchCache::keep_only(const std::unordered_set<std::string>& names) {
  settle();
  for (auto it = unprepared_.begin(); it != unprepared_.end();) {
    auto next = std::next(it);
    if (!names.contains(it->first)) drop_unprepared(it->first);
    it = next;
  }
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (!names.contains(it->first)) erase(it);
    it = next;
  }
}

}  // namespace vq::app
