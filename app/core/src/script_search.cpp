#include "vq/app_core/script_search.h"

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

}  // namespace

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

std::optional<bool> ScriptSearchCache::cached(const std::filesystem::path& folder, const std::string& name,
                                              std::optional<Key> key, std::string_view needle) {
  if (folder != folder_) {
    // Another documents folder: names there are other files.
    entries_.clear();
    body_bytes_ = 0;
    folder_ = folder;
  }
  if (!key) return std::nullopt;
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  const Entry& entry = it->second;
  if (entry.key.size != key->size || entry.key.mtime_ms != key->mtime_ms) return std::nullopt;
  if (entry.body) return entry.body->find(needle) != std::string::npos;
  if (entry.filter && !entry.filter->may_contain(needle)) return false;
  return std::nullopt;
}

bool ScriptSearchCache::remember(const std::string& name, Key key, std::string folded,
                                 std::optional<NgramFilter> filter, std::string_view needle) {
  const bool found = folded.find(needle) != std::string::npos;
  if (auto old = entries_.find(name); old != entries_.end()) {
    if (old->second.body) body_bytes_ -= old->second.body->size();
    entries_.erase(old);
  }
  Entry entry{key, std::nullopt, std::nullopt};
  if (body_bytes_ + folded.size() <= kSearchBodiesMaxBytes) {
    body_bytes_ += folded.size();
    entry.body = std::move(folded);
  } else {
    entry.filter = filter ? std::move(filter) : NgramFilter(folded);
  }
  entries_.emplace(name, std::move(entry));
  return found;
}

void ScriptSearchCache::keep_only(const std::unordered_set<std::string>& names) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (names.contains(it->first)) {
      ++it;
      continue;
    }
    if (it->second.body) body_bytes_ -= it->second.body->size();
    it = entries_.erase(it);
  }
}

}  // namespace vq::app
