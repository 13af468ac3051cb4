/*
 * Feeds decoded text into a MergeState and checks what each merge leaves behind: the new words in
 * the transcript, one mark for them, and the tail that the next decode is compared with. A table
 * covers the overlap rules. Separate tests cover a missing result, the tail's length, the
 * transcript's cap and the alignment score beneath the fuzzy overlap.
 */
#include "vq/app_core/word_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vq/core/words.h"

namespace vq::app {
namespace {

// The default script word occurs in none of the decoded texts used with this helper.
MergeState recording_state(std::vector<std::string> tail, std::vector<std::string> script = {"zz"}) {
  MergeState s(std::move(script));
  s.recording = true;
  s.tail = std::move(tail);
  return s;
}

TEST(WordMerge, KeepsOnlyTheWordsAfterTheOverlap) {
  struct Row {
    const char* name;
    std::vector<std::string> tail;
    std::optional<std::string> decoded;
    bool trimmed;
    bool final;
    std::vector<std::string> added;
  };
  // Without `final` the last decoded word is held back: "c d e f" after tail a b c d loses f,
  // overlaps on c d and adds e. With `trimmed` the first word goes instead.
  const std::vector<Row> rows = {
      {"empty tail", {}, "a b c", false, true, {"a", "b", "c"}},
      {"straight overlap of two", {"a", "b", "c", "d"}, "c d e f", false, true, {"e", "f"}},
      {"periodic decode drops its last word", {"a", "b", "c", "d"}, "c d e f", false, false, {"e"}},
      {"one-word overlap", {"x", "c", "d"}, "d e", false, true, {"e"}},
      {"aligned overlap skipping a word", {"a", "b", "c", "d"}, "a b x c d e", false, true, {"e"}},
      {"nothing shared", {"a", "b"}, "x y", false, true, {"x", "y"}},
      {"trimmed single word", {}, "a", true, true, {}},
      {"trimmed drops the cut first word", {"a", "b"}, "b c d", true, true, {"c", "d"}},
      {"periodic single word", {}, "a", false, false, {}},
      {"empty text", {"a"}, "", false, true, {}},
      {"whole decode already heard", {"a", "b", "c"}, "a b c", false, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MergeState s = recording_state(row.tail);
    std::optional<std::string_view> decoded;
    if (row.decoded) decoded = *row.decoded;
    (void)merge_recognized_words(s, decoded, row.trimmed, row.final);
    EXPECT_EQ(s.transcript, row.added);
    EXPECT_FALSE(s.stopped);
    EXPECT_EQ(s.marks.size(), row.added.empty() ? 0u : 1u);
    // A plain append is enough here because these rows stay below the tail's limit.
    std::vector<std::string> tail = row.tail;
    tail.insert(tail.end(), row.added.begin(), row.added.end());
    EXPECT_EQ(s.tail, tail);
  }
}

// A missing result sets `stopped`; an empty text, as in the table above, does not.
TEST(WordMerge, NoResultStopsAndFeedsNothing) {
  MergeState s = recording_state({"a"});
  EXPECT_TRUE(merge_recognized_words(s, std::nullopt, false, true).empty());
  EXPECT_TRUE(s.stopped);
  EXPECT_TRUE(s.transcript.empty());
}

TEST(WordMerge, TailKeepsSixteenWordsAndFeedsTheFollower) {
  std::vector<std::string> script;
  for (int i = 0; i < 20; ++i) script.push_back("w" + std::string(1, static_cast<char>('a' + i)) + "x");
  MergeState s(script);
  s.follower.set_speaking(true);
  std::string text;
  for (const auto& w : script) text += w + " ";
  // The follower gets all twenty words, though the tail keeps fewer.
  auto outcomes = merge_recognized_words(s, text, false, true);
  EXPECT_EQ(outcomes.size(), 20u);
  EXPECT_EQ(s.follower.position(), 20u);
  ASSERT_EQ(s.tail.size(), kMergeTailWords);
  // Twenty words less the sixteen kept drops indexes 0 to 3.
  EXPECT_EQ(s.tail.front(), script[4]);
  EXPECT_EQ(s.tail.back(), script[19]);
  // Recording is off: the follower moved, nothing was recorded.
  EXPECT_TRUE(s.transcript.empty());
  EXPECT_TRUE(s.marks.empty());
}

TEST(WordMerge, TranscriptStopsAtItsCapWithOneLastMark) {
  MergeState s = recording_state({});
  // Two places are left, so p and q enter and r, s and t are dropped.
  s.transcript.assign(kTranscriptMaxWords - 2, "old");
  s.total_samples = 32'000;
  (void)merge_recognized_words(s, "p q r s t", false, true);
  EXPECT_EQ(s.transcript.size(), kTranscriptMaxWords);
  EXPECT_EQ(s.transcript.back(), "q");
  ASSERT_EQ(s.marks.size(), 1u);
  EXPECT_EQ(s.marks[0], (RehearsalMark{100'000, 2'000, 0}));
  // With no tail nothing can count as overlap, so only the full transcript keeps out "u v" and a
  // second mark.
  s.tail.clear();
  (void)merge_recognized_words(s, "u v", false, true);
  EXPECT_EQ(s.transcript.size(), kTranscriptMaxWords);
  EXPECT_EQ(s.marks.size(), 1u);
}

TEST(WordMerge, AlignedScoreMatchesTheWorkedExample) {
  // Tail [a b c d], decoded [a b x c d]: span 3 scores 0.6, span 4 scores 0.8.
  std::vector<std::string> tail = {"a", "b", "c", "d"}, decoded = {"a", "b", "x", "c", "d"};
  // Rows are decoded words and columns are tail words.
  std::vector<std::vector<float>> m(decoded.size(), std::vector<float>(tail.size()));
  for (size_t j = 0; j < decoded.size(); ++j)
    for (size_t i = 0; i < tail.size(); ++i) m[j][i] = word_similarity(tail[i], decoded[j]);
  // Three matches over five decoded words give 0.6, which is refused; four give 0.8, which passes.
  EXPECT_FALSE(overlap_alignment_score(m, 4, 5, 3));
  EXPECT_TRUE(overlap_alignment_score(m, 4, 5, 4));
}

}  // namespace
}  // namespace vq::app
