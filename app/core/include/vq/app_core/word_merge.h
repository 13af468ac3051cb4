#pragma once
// The merge of decoded words: each decode of the follow worker returns the whole text of its audio
// window, most of it already heard. The merge finds where the new words overlap the tail of the
// current utterance, feeds only the new ones to the follower and, when the reading is recorded,
// appends them to the transcript with a timing mark. Pure; owned by one follow worker.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq/app_core/follower.h"
#include "vq/app_core/rehearsal_format.h"

namespace vq::app {

inline constexpr size_t kMergeTailWords = 16;
inline constexpr size_t kTranscriptMaxWords = 100'000;
inline constexpr uint64_t kFollowSampleRate = 16'000;

// The parts of a follow session that a merge reads and changes.
struct MergeState {
  explicit MergeState(std::vector<std::string> script_words) : follower(std::move(script_words)) {}

  FollowerState follower;
  std::vector<std::string> tail;  // last merged words of the current utterance, oldest first
  std::vector<std::string> transcript;
  std::vector<RehearsalMark> marks;
  uint64_t total_samples = 0;
  bool recording = false;
  bool stopped = false;  // a decode returned no result
};

// `decoded` none means the recogniser gave no result: `stopped` is set and nothing else happens.
// `trimmed`: the window lost its front while speaking; `final`: the decode at the end of speech.
// Answers the follower outcomes other than unchanged, in order.
std::vector<StepOutcome> merge_recognized_words(MergeState& state, std::optional<std::string_view> decoded,
                                                bool trimmed, bool final);

// The aligned overlap test for k decoded words against the last `span` tail words, over the
// similarity matrix m[j][i] = similarity(tail word i, decoded word j) with b tail words.
bool overlap_alignment_score(const std::vector<std::vector<float>>& m, size_t b, size_t k, size_t span);

}  // namespace vq::app
