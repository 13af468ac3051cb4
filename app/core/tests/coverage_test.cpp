/*
 * Checks how a transcript is laid over a script to count the readings of each word, and how runs
 * in those counts become skipped, repeated or unfinished passages. cover() runs the whole chain in
 * the order it needs: words and heading flags first, then the counts, then the passages. Two tests
 * go around it, one with texts too large for alignment and one with counts made by hand. Script
 * words, flags and counts share one index, which is also where a passage starts.
 */
#include "vq/app_core/coverage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::app {
namespace {

// Each number occurs once in a script, so a spoken word can match in one place only.
std::string word(size_t i) { return "w" + std::to_string(i); }

std::string script_of(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += word(i) + " ";
  return s;
}

// Ranges leave out their end and are spoken in the order given: {0, 15}, {5, 20} makes 30 words,
// with w5 to w14 said twice.
std::vector<std::string> read(std::initializer_list<std::pair<size_t, size_t>> ranges) {
  std::vector<std::string> out;
  for (auto [from, to] : ranges)
    for (size_t i = from; i < to; ++i) out.push_back(word(i));
  return out;
}

struct Coverage {
  std::vector<uint32_t> times;
  std::vector<CoachPart> skipped, repeated;
  std::optional<CoachPart> unfinished;
};

Coverage cover(const std::string& text, const std::vector<std::string>& transcript) {
  // The normalized words serve the matching, the raw ones the excerpts; both are indexed alike.
  ScriptWords words = script_words(text);
  std::vector<bool> heading = next_script_word(text);
  auto times = count_times_read(words.normalized, heading, transcript, {});
  EXPECT_TRUE(times);
  Coverage c;
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed count is reported
  // above and goes on as an empty list.
  c.times = times.value_or(std::vector<uint32_t>{});
  c.skipped = find_parts(c.times, heading, words.raw, PartKind::kSkipped);
  c.repeated = find_parts(c.times, heading, words.raw, PartKind::kRepeated);
  c.unfinished = find_unfinished(c.times, heading, words.raw);
  return c;
}

TEST(Coverage, PassagesFromTheAlignment) {
  struct Row {
    const char* name;
    std::string script;
    std::vector<std::string> transcript;
    std::vector<CoachPart> skipped, repeated;
    std::optional<CoachPart> unfinished;
  };
  // The heading's two words take indexes 5 and 6, so w5 sits at 7. The unread run covers the
  // heading too, but the reported passage begins behind it, at 7.
  const std::string heading_script =
      "w0 w1 w2 w3 w4\n  # Head **Line**\r\nw5 w6 w7 w8 w9 w10 w11 w12 w13 w14";
  // Five unread words make a passage, four do not. Six unread words at the end are 6 percent of
  // 100 and are let go, but 12 percent of 50 and are reported. When nothing was read, the script
  // is unfinished, not skipped.
  const std::vector<Row> rows = {
      {"read as written", script_of(20), read({{0, 20}}), {}, {}, {}},
      {"read twice after a jump back",
       script_of(20),
       read({{0, 15}, {5, 20}}),
       {},
       {{5, 10, 2, "w5 w6 w7 w8 w9 w10 w11 w12…"}},
       {}},
      {"four unread words are not a passage", script_of(20), read({{0, 5}, {9, 20}}), {}, {}, {}},
      {"five unread words are",
       script_of(20),
       read({{0, 5}, {10, 20}}),
       {{5, 5, 0, "w5 w6 w7 w8 w9"}},
       {},
       {}},
      {"unread run starts after the heading",
       heading_script,
       read({{0, 5}, {10, 15}}),
       {{7, 5, 0, "w5 w6 w7 w8 w9"}},
       {},
       {}},
      {"nothing read", script_of(6), {}, {}, {}, CoachPart{0, 6, 0, "w0 w1 w2 w3 w4 w5"}},
      {"short unread end of a long script", script_of(100), read({{0, 94}}), {}, {}, {}},
      {"same end of a shorter script",
       script_of(50),
       read({{0, 44}}),
       {},
       {},
       CoachPart{44, 6, 0, "w44 w45 w46 w47 w48 w49"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Coverage c = cover(row.script, row.transcript);
    EXPECT_EQ(c.skipped, row.skipped);
    EXPECT_EQ(c.repeated, row.repeated);
    EXPECT_EQ(c.unfinished, row.unfinished);
  }
}

TEST(Coverage, ShortDipsAreFilled) {
  struct Row {
    std::vector<std::string> transcript;
    std::vector<uint32_t> times;
  };
  // Gaps of one or two unread words between read ones count as read; a gap of three stays at zero.
  const std::vector<Row> rows = {
      {read({{0, 4}, {5, 12}}), std::vector<uint32_t>(12, 1)},
      {read({{0, 4}, {6, 12}}), std::vector<uint32_t>(12, 1)},
      {read({{0, 4}, {7, 12}}), {1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1}},
  };
  for (const Row& row : rows) {
    // The transcripts have 11, 10 and 9 words, which tells the rows apart in a failure.
    SCOPED_TRACE(row.transcript.size());
    EXPECT_EQ(cover(script_of(12), row.transcript).times, row.times);
  }
}

TEST(Coverage, TooLargeForAlignmentUsesTheMarks) {
  // The product is 32,000,800 cells.
  const size_t m = 40'000, n = 800;  // n × (m + 1) is past the cell limit
  // Script and transcript have no word in common, so every count below must come from the marks.
  std::vector<std::string> script(m, "s");
  std::vector<std::string> transcript(n, "t");
  std::vector<bool> heading(m, false);
  // With no marks to fall back on, there is no answer at all.
  EXPECT_FALSE(count_times_read(script, heading, transcript, {}));

  // Forward 10, back to 5 after 5 words, then a jump ahead to 30.
  const std::vector<RehearsalMark> marks = {{5, 0, 5}, {10, 0, 10}, {15, 0, 5}, {20, 0, 30}};
  auto times = count_times_read(script, heading, transcript, marks);
  ASSERT_TRUE(times);
  struct Probe {
    size_t index;
    uint32_t count;
  };
  // The probes sit on both sides of each edge, so a range that is off by one shows up.
  for (Probe p : {Probe{0, 2}, {4, 2}, {5, 1}, {9, 1}, {10, 0}, {24, 0}, {25, 1}, {29, 1}, {30, 0}}) {
    SCOPED_TRACE(p.index);
    EXPECT_EQ((*times)[p.index], p.count);
  }
}

TEST(Coverage, AtMostTenPassagesInScriptOrder) {
  std::vector<uint32_t> times;
  for (int run = 0; run < 12; ++run) {
    // Each round adds six entries, five unread and one read to part the runs, so the tenth run
    // starts at 9 × 6 = 54 and the last two are dropped.
    times.insert(times.end(), 5, 0);
    times.push_back(1);
  }
  std::vector<std::string> raw(times.size(), "x");
  // An empty list of heading flags is accepted and means that no word starts a heading.
  auto parts = find_parts(times, {}, raw, PartKind::kSkipped);
  ASSERT_EQ(parts.size(), 10u);
  EXPECT_EQ(parts.front().start, 0u);
  EXPECT_EQ(parts.back().start, 54u);
}

TEST(Coverage, Excerpts) {
  std::vector<std::string> raw = {"#", "##Title", "**bold**", "a", "b", "c", "d", "e", "f", "g", "h", "i"};
  // The limit of eight counts raw words. The lone "#" uses up a place but leaves no text, so seven
  // words are shown, and the ellipsis stands for the remaining four.
  EXPECT_EQ(excerpt_words(raw, 0, 12), "Title bold a b c d e…");
  // Exactly eight words fit, so no ellipsis follows; a start past the end, as in the next check,
  // gives empty text.
  EXPECT_EQ(excerpt_words(raw, 3, 8), "a b c d e f g h");
  EXPECT_EQ(excerpt_words(raw, 20, 9), "");
  EXPECT_EQ(excerpt_words(raw, 0, 9).substr(0, 5), "Title");
}

}  // namespace
}  // namespace vq::app
