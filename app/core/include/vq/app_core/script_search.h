#pragma once
// What a search keeps of each document file between calls, so an unchanged file is not read again:
// its lower-cased body while the bodies kept stay within kSearchBodiesMaxBytes, else a 1 KiB
// filter of the body's byte n-grams that rules out most queries the body cannot contain. Entries
// are keyed on the file's name, size and modification time as the index recorded them. Owned by
// the library store and used only with the store lock held.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vq::app {

// The lower-cased bodies kept at most; bodies beyond it are ruled out by their filter or read again.
inline constexpr size_t kSearchBodiesMaxBytes = 64u << 20;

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

class ScriptSearchCache {
 public:
  struct Key {
    int64_t size = 0;
    int64_t mtime_ms = 0;
  };
  // Whether the file `name` of `folder`, recorded by the index as `key`, holds `needle` (lower-cased,
  // not empty) in its lower-cased body, as far as what is kept of it can tell; none when the body
  // must be read (not kept, changed, or its filter cannot rule the needle out).
  std::optional<bool> cached(const std::filesystem::path& folder, const std::string& name,
                             std::optional<Key> key, std::string_view needle);
  // Keeps what fits of a body just read at `key` and lower-cased (`lower_unicode`), else its filter
  // (`filter` when the caller already made it), and answers the search with it.
  bool remember(const std::string& name, Key key, std::string folded, std::optional<NgramFilter> filter,
                std::string_view needle);
  // Forgets the files not named in `names` (after a listing), so vanished files free their room.
  void keep_only(const std::unordered_set<std::string>& names);
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Key key;
    std::optional<std::string> body;    // lower-cased, when it fitted
    std::optional<NgramFilter> filter;  // otherwise
  };
  std::filesystem::path folder_;
  std::unordered_map<std::string, Entry> entries_;
  size_t body_bytes_ = 0;
};

}  // namespace vq::app
