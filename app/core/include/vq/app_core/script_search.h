#pragma once
// What a search keeps of each document file between calls, so an unchanged file is not read again:
// its lower-cased body, or when that does not fit, a 1 KiB filter of the body's byte n-grams that
// rules out most queries the body cannot contain. Entries are keyed on the file's name and hold the
// stamp of the version that was read (size, modification and change times, inode), so any rewrite
// of the file, or a file made unreadable, is read again. A search folds what it reads at once; a
// listing answers first and leaves the folding of what it read to a preparation that runs after it,
// on threads of low priority, so a first search after a listing reads few files. Owned by the
// library store and used only with the store lock held; `BodyRoom` alone is shared with readers.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vq/core/files.h"

namespace vq::app {

// Everything the cache holds at most, in bytes: bodies, filters, names, stamps and each entry's own
// room. Bodies are kept only while every other file of the last listing still has room for a filter.
inline constexpr size_t kSearchCacheMaxBytes = 64u << 20;

// Whether `text` holds `needle` (not empty): glibc's memmem, far quicker than a first-byte scan on
// bodies where the needle's first letter is common.
bool text_holds(std::string_view text, std::string_view needle);

// Which bytes, pairs and triples of bytes a text holds: single bytes exactly, pairs and triples
// hashed into 8,192 bits. `may_contain` is never false for a text that holds the needle.
class NgramFilter {
 public:
  explicit NgramFilter(std::string_view text);
  bool may_contain(std::string_view needle) const;

 private:
  void set(uint32_t bit) { bits_[bit >> 6] |= uint64_t{1} << (bit & 63); }
  bool test(uint32_t bit) const { return (bits_[bit >> 6] >> (bit & 63) & 1) != 0; }
  std::array<uint64_t, 4> bytes_{};
  std::array<uint64_t, 128> bits_{};
};

// Room for bodies, claimed by readers on several threads before they fold a body: a reader that
// gets room keeps the body, one that does not makes the filter, each on its own thread.
class BodyRoom {
 public:
  explicit BodyRoom(size_t bytes) : left_(bytes) {}
  bool take(size_t bytes) {
    size_t left = left_.load(std::memory_order_relaxed);
    while (left >= bytes) {
      if (left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed)) return true;
    }
    return false;
  }

 private:
  std::atomic<size_t> left_;
};

class ScriptSearchCache {
 public:
  using Key = FileStamp;
  // A body read and lower-cased (`lower_unicode`) by a reader: the body when the reader got room
  // for it, else its filter.
  struct Folded {
    std::string body;
    std::unique_ptr<const NgramFilter> filter;
  };
  // A file a listing read and left to the preparation: its body when there was room to hold it
  // until then, else none, and the file is read again.
  struct Unfolded {
    std::string name;
    Key key;
    std::optional<std::string> body;
  };
  ScriptSearchCache();
  ScriptSearchCache(ScriptSearchCache&&) noexcept;
  ScriptSearchCache& operator=(ScriptSearchCache&&) noexcept;
  ~ScriptSearchCache();  // stops the preparation

  // The bytes an entry of `name` holding a body of `body_bytes` costs; a filter entry is
  // entry_bytes(name, 0) plus sizeof(NgramFilter).
  static size_t entry_bytes(std::string_view name, size_t body_bytes);
  // Keeps a lower-cased body when `room` has space for it, else makes its filter.
  static Folded fold(std::string_view name, std::string lowered, BodyRoom& room);

  // Forgets everything when `folder` is not the folder of what is kept: names there are other files.
  void use_folder(const std::filesystem::path& folder);
  // Room for the bodies of the next `files` files read, keeping a filter's room for each of them.
  size_t body_room(size_t files);
  // For each of `asks`, in the same order: whether the file `name`, whose current stamp is `key`,
  // holds `needle` (lower-cased, not empty) in its lower-cased body, as far as what is kept of it
  // can tell; none when the body must be read (not kept, changed, or its filter cannot rule the
  // needle out). A running preparation is stopped first: what it finished answers, the search
  // reads the rest. The kept bodies are scanned on a few threads when they are many megabytes:
  // the scan is most of a search's cost.
  struct Ask {
    const std::string* name;
    const Key* key;
  };
  std::vector<std::optional<bool>> cached_all(std::span<const Ask> asks, std::string_view needle);
  // Keeps what was folded of the body of `name` at `key`, in place of what was kept before; a
  // body beyond the bound falls back to its filter, a filter beyond it is not kept.
  void keep(const std::string& name, Key key, Folded folded);
  // Forgets `name`: its file changed and could not be read.
  void forget(const std::string& name);
  // Forgets the files not named in `names` (after a listing), so vanished files free their room.
  void keep_only(const std::unordered_set<std::string>& names);
  // Folds `files` (what a listing read) after the caller is done, on threads of their own at low
  // priority, together with what an earlier preparation had not reached.
  void prepare(std::vector<Unfolded> files);
  // Waits until the preparation has folded everything (for tests and benchmarks).
  void wait_prepared();
  size_t held_bytes() const { return held_bytes_; }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Key key;
    std::string body;                           // lower-cased, when it fitted
    std::unique_ptr<const NgramFilter> filter;  // otherwise
    size_t bytes = 0;                           // what this entry counts against the bound
  };
  class Preparation;
  // Stops the preparation, keeps what it folded and puts back what it had not reached.
  void settle();
  void keep_entry(const std::string& name, Key key, Folded folded);
  void erase(std::unordered_map<std::string, Entry>::iterator it);
  std::filesystem::path folder_;
  std::unordered_map<std::string, Entry> entries_;
  size_t held_bytes_ = 0;
  std::unique_ptr<Preparation> preparing_;
  std::unordered_map<std::string, Unfolded> unprepared_;  // by name, left for the next preparation
  size_t unprepared_body_bytes_ = 0;                      // what their bodies will cost as entries
  void drop_unprepared(const std::string& name);
};

}  // namespace vq::app
