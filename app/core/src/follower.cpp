/*
 * Follows a speaker through a script by comparing the last few heard words with the script's
 * words. step puts each normalized word into a ring buffer, looks for a match in a window starting
 * at the cursor, and failing that searches the rest of the script, where a jump needs two nearby
 * sightings. The cursor is the index just past the last match, and enough misses in status() turn
 * following into improvising.
 */
#include "vq/app_core/follower.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vq/core/words.h"

namespace vq::app {

namespace {

constexpr float kLocalMean = 0.70f;
constexpr float kLocalLast = 0.75f;
constexpr float kGlobalFirst = 0.55f;
constexpr float kGlobalMean = 0.85f;
constexpr size_t kGlobalWords = 3;
constexpr size_t kConfirmDistance = 3;

}  // namespace

std::string_view follow_status_text(FollowStatus status) {
  switch (status) {
    case FollowStatus::kSilent:
      return "silent";
    case FollowStatus::kFollowing:
      return "following";
    case FollowStatus::kImprovising:
      return "improvising";
  }
  return "silent";
}

FollowerState::FollowerState(std::vector<std::string> words) : words_(std::move(words)) {}

// Compares the newest n heard words, oldest first, with the n script words ending at end
// inclusive: end 4 and n 3 cover words 2, 3 and 4. The end + 1 < n test keeps the unsigned index
// from wrapping below zero.
std::optional<WindowScore> FollowerState::window_score(size_t end, size_t n) const {
  if (n == 0 || n > n_heard_ || end + 1 < n || end >= words_.size()) return std::nullopt;
  float sum = 0;
  float last = 0;
  for (size_t k = 0; k < n; ++k) {
    float s = word_similarity(heard_at(n_heard_ - n + k), words_[end + 1 - n + k]);
    sum += s;
    last = s;
  }
  return WindowScore{sum / static_cast<float>(n), last};
}

StepOutcome FollowerState::step(std::string_view word) {
  std::string normalized = normalize_word(word);
  if (normalized.empty() || words_.empty()) return StepOutcome::kUnchanged;

  if (n_heard_ == kHeardMax) {
    heard_start_ = (heard_start_ + 1) % kHeardMax;
    --n_heard_;
  }
  heard_[(heard_start_ + n_heard_) % kHeardMax] = std::move(normalized);
  ++n_heard_;
  const size_t n = std::min<size_t>(n_heard_, 3);
  const size_t n_words = words_.size();

  const size_t end_w = std::min(n_words, cursor_ + kLocalWindow);
  std::optional<size_t> best;
  float best_mean = 0;
  for (size_t i = cursor_; i < end_w; ++i) {
    auto score = window_score(i, n);
    // Both limits must hold: scores 0.5, 0.8, 0.9 pass with a mean of 0.73, while 1.0, 1.0, 0.7
    // fail on the newest word.
    if (!score || !(score->mean >= kLocalMean && score->last >= kLocalLast)) continue;
    if (!best || score->mean > best_mean) {
      best = i;
      best_mean = score->mean;
    }
  }
  if (best) {
    cursor_ = *best + 1;
    misses_ = 0;
    pending_jump_.reset();
    return StepOutcome::kAdvanced;
  }

  if (n_heard_ >= kGlobalWords) {
    const std::string& newest = heard_at(n_heard_ - 1);
    std::optional<size_t> global;
    float global_mean = 0;
    for (size_t i = 0; i < n_words; ++i) {
      if (i >= cursor_ && i < end_w) continue;
      if (!(word_similarity(newest, words_[i]) > kGlobalFirst)) continue;
      auto score = window_score(i, kGlobalWords);
      if (!score || !(score->mean >= kGlobalMean)) continue;
      // Equal means go to the sighting nearest the cursor (then the lower index): a refrain
      // repeated further on must not pull the speaker back to its first occurrence.
      const auto distance = [&](size_t at) { return at > cursor_ ? at - cursor_ : cursor_ - at; };
      if (!global || score->mean > global_mean ||
          (score->mean == global_mean && distance(i) < distance(*global))) {
        global = i;
        global_mean = score->mean;
      }
    }
    if (global) {
      // A first sighting is only remembered. With 40 pending, a sighting at 41 moves the cursor to
      // 42, but one at 60 replaces the pending index. An unconfirmed sighting adds no miss, and a
      // step without one leaves it pending.
      if (pending_jump_) {
        size_t distance = *global > *pending_jump_ ? *global - *pending_jump_ : *pending_jump_ - *global;
        if (distance < kConfirmDistance) {
          cursor_ = *global + 1;
          misses_ = 0;
          pending_jump_.reset();
          return StepOutcome::kRelocated;
        }
      }
      pending_jump_ = *global;
      return StepOutcome::kUnchanged;
    }
  }

  // Saturates, since wrapping to zero would turn improvising back into following.
  if (misses_ != std::numeric_limits<uint32_t>::max()) ++misses_;
  return StepOutcome::kUnchanged;
}

// Going from silent to speaking forgets the heard words, so phrases on both sides of a pause are
// not matched as one. The cursor and misses stay.
void FollowerState::set_speaking(bool on) {
  if (on && !speaking_) {
    n_heard_ = 0;
    heard_start_ = 0;
    pending_jump_.reset();
  }
  speaking_ = on;
}

FollowStatus FollowerState::status() const {
  if (!speaking_) return FollowStatus::kSilent;
  return misses_ >= kImprovisingMisses ? FollowStatus::kImprovising : FollowStatus::kFollowing;
}

}  // namespace vq::app
