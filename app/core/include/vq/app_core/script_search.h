#pragma once
// What a search keeps of each document file between calls, so an unchanged file is not read again:
// its lower-cased body, or when that does not fit, a 1 KiB filter of the body's byte n-grams that
// rules out most queries the body cannot contain. Entries are keyed on the file's name, and hold the
// size, modification time and version stamp the index recorded when the body was read. The listing
// fills it from its own reads, so a first search after a listing reads few files. Owned by the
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
  struct Key {
    int64_t size = 0;
    int64_t mtime_ms = 0;
    std::string stamp;  // the index's version stamp: a same-size rewrite within a millisecond differs here
    bool operator==(const Key&) const = default;
  };
  // A body read and lower-cased (`lower_unicode`) by a reader: the body when the reader got room
  // for it, else its filter.
  struct Folded {
    std::string body;
    std::unique_ptr<const NgramFilter> filter;
  };
  // The bytes an entry of `name` holding a body of `body_bytes` costs; a filter entry is
  // entry_bytes(name, 0) plus sizeof(NgramFilter).
  static size_t entry_bytes(std::string_view name, size_t body_bytes);
  // Keeps a lower-cased body when `room` has space for it, else makes its filter.
  static Folded fold(std::string_view name, std::string lowered, BodyRoom& room);

  // Forgets everything when `folder` is not the folder of what is kept: names there are other files.
  void use_folder(const std::filesystem::path& folder);
  // Room for the bodies of the next `files` files read, keeping a filter's room for each of them.
  size_t body_room(size_t files) const;
  // For each of `asks`, in the same order: whether the file `name`, recorded by the index as
  // `key`, holds `needle` (lower-cased, not empty) in its lower-cased body, as far as what is kept
  // of it can tell; none when the body must be read (not kept, changed, or its filter cannot rule
  // the needle out). The kept bodies are scanned on a few threads when they are many megabytes:
  // the scan is most of a search's cost.
  struct Ask {
    const std::string* name;
    const Key* key;
  };
  std::vector<std::optional<bool>> cached_all(std::span<const Ask> asks, std::string_view needle) const;
  // Keeps what was folded of the body of `name` at `key`, in place of what was kept before; a
  // body beyond the bound falls back to its filter, a filter beyond it is not kept.
  void keep(const std::string& name, Key key, Folded folded);
  // Forgets `name`: its file changed and could not be read.
  void forget(const std::string& name);
  // Forgets the files not named in `names` (after a listing), so vanished files free their room.
  void keep_only(const std::unordered_set<std::string>& names);
  size_t held_bytes() const { return held_bytes_; }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Key key;
    std::string body;                           // lower-cased, when it fitted
    std::unique_ptr<const NgramFilter> filter;  // otherwise
    size_t bytes = 0;                           // what this entry counts against the bound
  };
  void erase(std::unordered_map<std::string, Entry>::iterator it);
  std::filesystem::path folder_;
  std::unordered_map<std::string, Entry> entries_;
  size_t held_bytes_ = 0;
};

}  // namespace vq::app
