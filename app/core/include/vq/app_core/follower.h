#pragma once
// FollowerState: the reading cursor over a script's normalised words, moved by the words the
// recogniser hears. It steps forward inside a 12-word window, jumps anywhere once two nearby far
// sightings agree, and counts the heard words that fit nowhere so the reader can show
// improvisation. Pure logic; one follower belongs to one follow worker thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::app {

enum class StepOutcome : uint8_t { kUnchanged = 0, kAdvanced = 1, kRelocated = 2 };

enum class FollowStatus : uint8_t { kSilent, kFollowing, kImprovising };

// "silent", "following" or "improvising".
std::string_view follow_status_text(FollowStatus status);

struct WindowScore {
  float mean = 0;  // mean similarity of the compared pairs
  float last = 0;  // similarity of the newest heard word with the script word at the end index
};

class FollowerState {
 public:
  static constexpr size_t kHeardMax = 4;
  static constexpr size_t kLocalWindow = 12;
  static constexpr uint32_t kImprovisingMisses = 6;

  // `words` are the script's words as split_words gives them.
  explicit FollowerState(std::vector<std::string> words);

  // Feeds one heard word (any text; normalised here).
  StepOutcome step(std::string_view word);
  // Compares the last n heard words with the n script words that end at `end`.
  std::optional<WindowScore> window_score(size_t end, size_t n) const;
  // A change of the voice gate; the start of speech forgets the heard words and any pending jump.
  void set_speaking(bool on);
  FollowStatus status() const;
  size_t position() const { return cursor_; }

  uint32_t misses() const { return misses_; }
  std::optional<size_t> pending_jump() const { return pending_jump_; }
  size_t heard_count() const { return n_heard_; }

 private:
  const std::string& heard_at(size_t i) const { return heard_[(heard_start_ + i) % kHeardMax]; }

  std::vector<std::string> words_;
  std::string heard_[kHeardMax];
  size_t heard_start_ = 0;
  size_t n_heard_ = 0;
  size_t cursor_ = 0;
  uint32_t misses_ = 0;
  std::optional<size_t> pending_jump_;
  bool speaking_ = false;
};

}  // namespace vq::app
