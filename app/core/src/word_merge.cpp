/*
 * Joins newly recognized words to those already heard when the two overlap. merge_recognized_words
 * scores the new words against the kept tail, takes the longest leading run that overlap_passes
 * accepts as a repeat, and treats the rest as new. New words extend the tail, then step the
 * follower, then go to the transcript if recording. A call without decoded text sets stopped and
 * changes nothing else.
 */
#include "vq/app_core/word_merge.h"

#include <algorithm>
#include <array>
#include <limits>

#include "vq/core/words.h"

namespace vq::app {

namespace {

constexpr float kOneWordOverlap = 0.95f;
constexpr float kOverlapMean = 0.75f;
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

uint32_t saturate32(uint64_t v) {
  return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                  : static_cast<uint32_t>(v);
}

// Tests whether the first k new words repeat the end of the b tail words. A single word needs a
// score of 0.95; longer runs need a mean of 0.75 word against word or, from three words up, a
// gapped alignment whose last two pairs each reach 0.75.
bool overlap_passes(const std::vector<std::vector<float>>& m, size_t b, size_t k) {
  if (k == 1) return b >= 1 && m[0][b - 1] >= kOneWordOverlap;
  if (b >= k) {
    float sum = 0;
    for (size_t i = 0; i < k; ++i) sum += m[i][b - k + i];
    if (sum / static_cast<float>(k) >= kOverlapMean) return true;
  }
  if (k < 3 || b < 3) return false;
  if (!(m[k - 1][b - 1] >= kOverlapMean && m[k - 2][b - 2] >= kOverlapMean)) return false;
  for (size_t s = std::max<size_t>(k - 2, 3); s <= std::min(b, k + 2); ++s) {
    if (overlap_alignment_score(m, b, k, s)) return true;
  }
  return false;
}

}  // namespace

// Aligns the first k new words with the last s tail words, allowing two skipped words in total.
// The index within a cell is the number of skips used, and the last two pairs are fixed outside
// the grid. Dividing by the longer side makes skips cost: with k 4, s 5 and every pair scoring 1,
// (2 + 1 + 1) / 5 = 0.8 passes.
bool overlap_alignment_score(const std::vector<std::vector<float>>& m, size_t b, size_t k, size_t s) {
  if (k < 2 || s < 2 || s > b) return false;
  const size_t rows = k - 1;
  const size_t cols = s - 1;
  using Cell = std::array<float, 3>;
  std::vector<Cell> grid(rows * cols, Cell{kNegInf, kNegInf, kNegInf});
  auto at = [&](size_t r, size_t c) -> Cell& { return grid[r * cols + c]; };
  at(0, 0)[0] = 0;
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < cols; ++c) {
      Cell& cell = at(r, c);
      if (r > 0 && c > 0) {
        const Cell& diag = at(r - 1, c - 1);
        float add = m[r - 1][b - s - 1 + c];
        for (size_t st = 0; st < 3; ++st) {
          if (diag[st] != kNegInf) cell[st] = std::max(cell[st], diag[st] + add);
        }
      }
      for (size_t st = 0; st < 2; ++st) {
        if (r > 0) cell[st + 1] = std::max(cell[st + 1], at(r - 1, c)[st]);
        if (c > 0) cell[st + 1] = std::max(cell[st + 1], at(r, c - 1)[st]);
      }
    }
  }
  const Cell& end = at(rows - 1, cols - 1);
  float best = std::max({end[0], end[1], end[2]});
  // No path reaches the end when k and s differ by more than two.
  if (best == kNegInf) return false;
  float score = (best + m[k - 2][b - 2] + m[k - 1][b - 1]) / static_cast<float>(std::max(k, s));
  return score >= kOverlapMean;
}

std::vector<StepOutcome> merge_recognized_words(MergeState& state, std::optional<std::string_view> decoded,
                                                bool trimmed, bool final) {
  std::vector<StepOutcome> outcomes;
  if (!decoded) {
    state.stopped = true;
    return outcomes;
  }
  std::vector<std::string> words = split_words(*decoded);
  if (trimmed && !words.empty()) words.erase(words.begin());
  if (!final && !words.empty()) words.pop_back();

  const size_t n = words.size();
  const size_t b = state.tail.size();
  size_t k = 0;
  if (n > 0 && b > 0) {
    std::vector<std::vector<float>> m(n, std::vector<float>(b));
    for (size_t j = 0; j < n; ++j) {
      for (size_t i = 0; i < b; ++i) m[j][i] = word_similarity(state.tail[i], words[j]);
    }
    // Longest first, so a shorter match cannot leave repeated words counted as new.
    for (size_t cand = n; cand >= 1; --cand) {
      if (overlap_passes(m, b, cand)) {
        k = cand;
        break;
      }
    }
  }

  for (size_t i = k; i < n; ++i) state.tail.push_back(words[i]);
  if (state.tail.size() > kMergeTailWords) {
    state.tail.erase(state.tail.begin(), state.tail.end() - kMergeTailWords);
  }

  for (size_t i = k; i < n; ++i) {
    StepOutcome outcome = state.follower.step(words[i]);
    if (outcome != StepOutcome::kUnchanged) outcomes.push_back(outcome);
  }

  if (state.recording && state.transcript.size() < kTranscriptMaxWords) {
    size_t room = kTranscriptMaxWords - state.transcript.size();
    size_t take = std::min(room, n - k);
    // This moves the words out, so the tail and the follower must have used them before.
    for (size_t i = 0; i < take; ++i) state.transcript.push_back(std::move(words[k + i]));
    if (take > 0) {
      // Saturates where multiplying by 1000 would overflow 64 bits.
      uint64_t ms = state.total_samples > std::numeric_limits<uint64_t>::max() / 1000
                        ? std::numeric_limits<uint64_t>::max()
                        : state.total_samples * 1000 / kFollowSampleRate;
      state.marks.push_back(
          {saturate32(state.transcript.size()), saturate32(ms), saturate32(state.follower.position())});
    }
  }
  return outcomes;
}

}  // namespace vq::app
