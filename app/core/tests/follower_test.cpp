/*
 * Feeds the follower one word at a time, with no audio, database or thread, and checks how its
 * position moves. A word near the position advances it at once; a far one can only leave a pending
 * jump until a later word agrees. Words that fit nowhere count as misses, and six of them turn the
 * status to improvising. Opening the gate with set_speaking(true) clears the heard words and the
 * pending jump but not the misses.
 */
#include "vq/app_core/follower.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::app {
namespace {

// Script words that share no letter position with any other, so only equal words look alike.
std::string distinct_word(size_t i) {
  // No step shares a factor with 26, so two different block numbers differ in all six letters of
  // their half. Word 1 is egikmq followed by bbbbbb, and words stay unique up to index 675.
  static constexpr int kSteps[] = {3, 5, 7, 9, 11, 15};
  std::string w;
  for (size_t block : {i % 26, i / 26}) {
    for (int k : kSteps) w += static_cast<char>('a' + (block * static_cast<size_t>(k) + 1) % 26);
  }
  return w;
}

std::vector<std::string> distinct_script(size_t n) {
  std::vector<std::string> words;
  for (size_t i = 0; i < n; ++i) words.push_back(distinct_word(i));
  return words;
}

TEST(Follower, IgnoresWordsWithoutLettersAndEmptyScripts) {
  FollowerState empty({});
  empty.set_speaking(true);
  EXPECT_EQ(empty.step("hello"), StepOutcome::kUnchanged);
  EXPECT_EQ(empty.misses(), 0u);
  EXPECT_EQ(empty.heard_count(), 0u);

  FollowerState f(distinct_script(5));
  f.set_speaking(true);
  EXPECT_EQ(f.step("¡...!"), StepOutcome::kUnchanged);
  EXPECT_EQ(f.misses(), 0u);
  EXPECT_EQ(f.heard_count(), 0u);
}

TEST(Follower, AdvancesInsideTheWindowAndPrefersTheNearerEqualCandidate) {
  struct Row {
    std::vector<std::string> script;
    std::vector<std::string> heard;
    size_t position;
  };
  // The position is the index after the last matched word: tres at index 2 gives 3. One alpha
  // gives 1, not 4, while after gamma the second alpha is the next word and gives 4.
  const std::vector<Row> rows = {
      {{"the", "quick", "brown", "fox"}, {"The", "quick,"}, 2},
      // Skipping two words inside the window is still a local step.
      {{"uno", "dos", "tres", "cuatro", "cinco"}, {"tres"}, 3},
      // A repeated phrase: equal means keep the lower index.
      {{"alpha", "beta", "gamma", "alpha", "beta", "gamma"}, {"alpha"}, 1},
      {{"alpha", "beta", "gamma", "alpha", "beta", "gamma"}, {"alpha", "beta", "gamma", "alpha"}, 4},
      // Accents and case fold away.
      {{"canción", "número", "uno"}, {"CANCION", "numero"}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.heard.front());
    FollowerState f(row.script);
    f.set_speaking(true);
    for (const auto& w : row.heard) EXPECT_EQ(f.step(w), StepOutcome::kAdvanced) << w;
    EXPECT_EQ(f.position(), row.position);
  }
}

TEST(Follower, WordBeyondTheWindowNeedsTwoAgreeingSightings) {
  const auto script = distinct_script(80);
  struct Row {
    const char* name;
    std::vector<size_t> heard;  // script indices spoken, in order
    std::vector<StepOutcome> outcomes;
    size_t position;
    std::optional<size_t> pending;
  };
  using O = StepOutcome;
  // Hearing 50, 51 and 52 leaves 52 pending, and 53 right after it confirms the jump to 54. When
  // 54 follows 52 instead, the position stays 0 and 52 stays pending. A single far word sets no
  // pending jump at all.
  const std::vector<Row> rows = {
      {"confirmed", {50, 51, 52, 53}, {O::kUnchanged, O::kUnchanged, O::kUnchanged, O::kRelocated}, 54, {}},
      {"confirmed two apart",
       {50, 51, 52, 54},
       {O::kUnchanged, O::kUnchanged, O::kUnchanged, O::kUnchanged},
       0,
       52},
      {"one word alone", {60}, {O::kUnchanged}, 0, {}},
      {"backwards after reading on",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 2, 3, 4, 5},
       {},
       6,
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FollowerState f(script);
    f.set_speaking(true);
    std::vector<StepOutcome> got;
    for (size_t i : row.heard) got.push_back(f.step(script[i]));
    // The backwards row lists no outcomes, so only where it ends is checked: from 18 back to 6.
    if (!row.outcomes.empty()) {
      EXPECT_EQ(got, row.outcomes);
    }
    EXPECT_EQ(f.position(), row.position);
    EXPECT_EQ(f.pending_jump(), row.pending);
  }
}

TEST(Follower, ASkipIntoARepeatedRefrainLandsOnTheNearestRepeat) {
  // 10 words, a 6-word refrain, 30 words, the refrain, 60 words, the refrain, 10 words.
  std::vector<std::string> script;
  size_t next = 0;
  const auto plain = [&](size_t n) {
    for (size_t k = 0; k < n; ++k) script.push_back(distinct_word(next++));
  };
  std::vector<size_t> refrain_at;
  const auto refrain = [&] {
    refrain_at.push_back(script.size());
    for (size_t k = 0; k < 6; ++k) script.push_back(distinct_word(300 + k));
  };
  plain(10);
  refrain();
  plain(30);
  refrain();
  plain(60);
  refrain();
  plain(10);

  FollowerState f(script);
  f.set_speaking(true);
  // Read on to 40 words past the second refrain, then skip ahead into the third.
  const size_t skip_from = refrain_at[1] + 6 + 40;
  for (size_t i = 0; i < skip_from; ++i) f.step(script[i]);
  ASSERT_EQ(f.position(), skip_from);
  for (size_t k = 0; k < 6; ++k) f.step(script[refrain_at[2] + k]);
  // The refrains start at 10, 46 and 112. From position 92 the third is 20 words ahead and the
  // second ended 40 words back, so the follower must land on 118.
  EXPECT_EQ(f.position(), refrain_at[2] + 6);
}

TEST(Follower, SixMissesMeanImprovisingUntilTheNextStep) {
  FollowerState f(distinct_script(20));
  EXPECT_EQ(f.status(), FollowStatus::kSilent);
  f.set_speaking(true);
  EXPECT_EQ(f.status(), FollowStatus::kFollowing);
  const char* noise[] = {"zzzz", "yyyy", "xxxx", "wwww", "vvvv", "uuuu"};
  for (size_t i = 0; i < 6; ++i) {
    // Checked before each word, so five misses still count as following and the sixth changes it.
    EXPECT_EQ(f.status(), FollowStatus::kFollowing) << i;
    EXPECT_EQ(f.step(noise[i]), StepOutcome::kUnchanged);
  }
  EXPECT_EQ(f.misses(), 6u);
  EXPECT_EQ(f.status(), FollowStatus::kImprovising);
  // The gate closing shows silence but keeps the misses.
  f.set_speaking(false);
  EXPECT_EQ(f.status(), FollowStatus::kSilent);
  f.set_speaking(true);
  EXPECT_EQ(f.status(), FollowStatus::kImprovising);
  EXPECT_EQ(f.step(distinct_word(0)), StepOutcome::kAdvanced);
  EXPECT_EQ(f.status(), FollowStatus::kFollowing);
}

TEST(Follower, StartOfSpeechForgetsHeardWordsAndPendingJump) {
  const auto script = distinct_script(80);
  FollowerState f(script);
  f.set_speaking(true);
  for (size_t i : {50, 51, 52}) (void)f.step(script[i]);
  ASSERT_EQ(f.pending_jump(), 52u);
  f.set_speaking(false);
  EXPECT_EQ(f.heard_count(), 3u);
  f.set_speaking(true);
  EXPECT_EQ(f.heard_count(), 0u);
  EXPECT_EQ(f.pending_jump(), std::nullopt);
  // Without the earlier words the next sighting is a first one again.
  EXPECT_EQ(f.step(script[53]), StepOutcome::kUnchanged);
  // In one utterance 53 would have confirmed the pending 52 and moved the position to 54.
  EXPECT_EQ(f.position(), 0u);
}

TEST(Follower, WindowScoreNeedsEnoughWordsOnBothSides) {
  FollowerState f({"a", "b", "c"});
  f.set_speaking(true);
  (void)f.step("a");
  (void)f.step("b");
  EXPECT_FALSE(f.window_score(2, 0));
  EXPECT_FALSE(f.window_score(2, 3));  // only two heard
  EXPECT_FALSE(f.window_score(0, 2));  // only one script word ends at 0
  // The arguments are the index of the last script word and the number of words compared: the
  // heard a and b line up with script words 0 and 1.
  auto s = f.window_score(1, 2);
  ASSERT_TRUE(s);
  EXPECT_FLOAT_EQ(s->mean, 1.0f);
  EXPECT_FLOAT_EQ(s->last, 1.0f);
}

}  // namespace
}  // namespace vq::app
