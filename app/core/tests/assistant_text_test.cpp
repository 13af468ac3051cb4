/*
 * Pins down how text is cut into units, how two texts are compared through those units, and how a
 * script is divided into parts for each task. The unit splitters come first because the rest
 * builds on them: the diff compares units, the limits count them and long parts are cut by them.
 * Tables spell out the expected pieces, while the larger texts are checked by joining the pieces
 * again and comparing with the input. Sizes and spans are in bytes, which matters for the accented
 * rows.
 */
#include "vq/app_core/assistant_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::app {
namespace {

using Kind = ProposalSegment::Kind;
using Units = std::vector<std::string_view>;
using Texts = std::vector<std::string>;

// The fields that do not belong to the kind stay empty, and comparing whole segments checks that
// too.
ProposalSegment same(std::string text) { return {Kind::kSame, std::move(text), {}, {}}; }
ProposalSegment change(std::string removed, std::string added) {
  return {Kind::kChange, {}, std::move(removed), std::move(added)};
}

std::string join(const auto& parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

// No blank follows the last word, so text added behind it joins its unit: in words(3000) + "\n\n"
// the last unit is "w\n\n" and the count stays 3,000.
std::string words(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i + 1 == n ? "w" : "w ";
  return out;
}

TEST(ProposalUnits, WordAndLineUnits) {
  struct Row {
    std::string text;
    Units word_units;
    Units line_units;
  };
  // A unit carries the white space that follows it, and white space at the start becomes a word
  // unit of its own. Blank lines, and the indent after them, stay with the line before: "one\n\n
  // " is one unit in both modes. The no-break space and the ideographic space part words like a
  // plain blank.
  const Row rows[] = {
      {"", {}, {}},
      {"a b c", {"a ", "b ", "c"}, {"a b c"}},
      {"  lead in", {"  ", "lead ", "in"}, {"  lead in"}},
      {"\n\n  x y\n", {"\n\n  ", "x ", "y\n"}, {"\n\n  ", "x y\n"}},
      {"one\n\n  two three\nfour",
       {"one\n\n  ", "two ", "three\n", "four"},
       {"one\n\n  ", "two three\n", "four"}},
      {"a\u00a0b\u3000c", {"a\u00a0", "b\u3000", "c"}, {"a\u00a0b\u3000c"}},
      {"x\r\ny", {"x\r\n", "y"}, {"x\r\n", "y"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(split_word_units(row.text), row.word_units);
    EXPECT_EQ(split_line_units(row.text), row.line_units);
  }
}

TEST(ProposalUnits, ChunksEndAtParagraphBreaks) {
  struct Row {
    std::string text;
    size_t limit;
    Texts chunks;
  };
  // In the second row the first window is "a ", "b\n\n", "c ". The cut falls after "b\n\n", where
  // the paragraph ends, not after three units. The next window "c d e " has no such break and is
  // used whole, which leaves "f".
  const Row rows[] = {
      {"", 3, {}},
      {"a b\n\nc d e f", 3, {"a b\n\n", "c d e ", "f"}},
      // The window's last unit also ends a paragraph but is not checked.
      {"a\n\nb c\n\nd e", 3, {"a\n\n", "b c\n\n", "d e"}},
      {"a b c d", 2, {"a b ", "c d"}},
      {"a b c", 3, {"a b c"}},
      {"a b c", 1, {"a ", "b ", "c"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(split_proposal_units(row.text, row.limit), row.chunks);
  }
  // The paragraph break after 3,000 words wins over filling the chunk up to 4,000.
  EXPECT_EQ(split_proposal_units(words(3000) + "\n\n" + words(2000), 4000),
            (Texts{words(3000) + "\n\n", words(2000)}));
  // Without paragraph breaks the cut falls at exactly 4,000 units, and the blank at the cut stays
  // with the chunk on its left.
  EXPECT_EQ(split_proposal_units(words(9000), 4000),
            (Texts{words(4000) + " ", words(4000) + " ", words(1000)}));
}

TEST(ProposalDiff, Segments) {
  struct Row {
    std::string original;
    std::string proposed;
    ProposalUnit unit;
    ProposalSegments expected;
  };
  // Units that differ side by side collapse into one change holding both texts, so "b " against "x
  // " is one segment and not a removal followed by an addition. An empty side is allowed, but two
  // empty texts give no segment at all.
  const Row rows[] = {
      {"same text", "same text", ProposalUnit::kWord, {same("same text")}},
      {"", "", ProposalUnit::kWord, {}},
      {"", "Hello world", ProposalUnit::kWord, {change("", "Hello world")}},
      {"Hello world", "", ProposalUnit::kWord, {change("Hello world", "")}},
      {"a b c", "a x c", ProposalUnit::kWord, {same("a "), change("b ", "x "), same("c")}},
      // The tie at the second unit takes the proposed 'b ' first.
      {"x a b y",
       "x b a y",
       ProposalUnit::kWord,
       {same("x "), change("", "b "), same("a "), change("b ", ""), same("y")}},
      // 'two' at the end and 'two ' followed by a blank are different units.
      {"one two", "two one", ProposalUnit::kWord, {change("one two", "two one")}},
      // Equal counts of non-blank lines pair line by line and keep the original's breaks.
      {"First line\n\nSecond line\nThird line\n",
       "First line\nSecond one\n\n\nThird line",
       ProposalUnit::kLine,
       {same("First line\n\n"), change("Second line", "Second one"), same("\nThird line\n")}},
      {"  Hola\nAdiós",
       "Hello\nBye",
       ProposalUnit::kLine,
       {change("  Hola", "Hello"), same("\n"), change("Adiós", "Bye")}},
      // A unit of white space only is kept whole, so no two lines are paired across it.
      {"\n\nA\nB", "A\nX", ProposalUnit::kLine, {same("\n\nA\n"), change("B", "X")}},
      {"  \nA\n", "A\n", ProposalUnit::kLine, {same("  \nA\n")}},
      // One more proposed line: the line units are diffed with the table.
      {"a\nb\n", "a\nc\nb\n", ProposalUnit::kLine, {same("a\n"), change("", "c\n"), same("b\n")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.original + " | " + row.proposed);
    auto diff = diff_proposal(row.original, row.proposed, row.unit);
    // Stops here on an error, as the next line reads the value.
    ASSERT_TRUE(diff);
    EXPECT_EQ(*diff, row.expected);
  }
}

TEST(ProposalDiff, SegmentsRebuildBothTexts) {
  const std::string a = "The quick brown fox\n\njumps over the lazy dog. It was  late.\n";
  const std::string b = "A quick red fox\njumps over a dog. It was late!\n\n";
  for (ProposalUnit unit : {ProposalUnit::kWord, ProposalUnit::kLine}) {
    auto diff = diff_proposal(a, b, unit);
    ASSERT_TRUE(diff);
    std::string original, proposed;
    for (size_t i = 0; i < diff->size(); ++i) {
      const auto& s = (*diff)[i];
      // Neighbours must differ in kind; two changes or two equal pieces in a row should have been
      // merged into one.
      if (i > 0) {
        EXPECT_NE(s.kind, (*diff)[i - 1].kind);
      }
      original += s.kind == Kind::kSame ? s.text : s.removed;
      proposed += s.kind == Kind::kSame ? s.text : s.added;
      // A change that neither removes nor adds anything would be an empty step for the reader.
      if (s.kind == Kind::kChange) {
        EXPECT_FALSE(s.removed.empty() && s.added.empty());
      }
    }
    EXPECT_EQ(original, a);
    // Line mode may keep the original's breaks. Both texts have two non-blank lines, so these are
    // paired and the original's "\n\n" stands where the proposal has "\n". The proposal therefore
    // cannot be rebuilt byte for byte.
    if (unit == ProposalUnit::kWord) {
      EXPECT_EQ(proposed, b);
    }
  }
}

TEST(ProposalDiff, Limits) {
  struct Row {
    std::string original;
    std::string proposed;
    ProposalUnit unit;
    std::string expected;
  };
  // One long word without a blank, so these rows meet the byte limit and not the unit limit.
  const std::string max_bytes(kProposalTextMaxBytes, 'x');
  // Both limits include their last value and hold for either side. The final row is a single line
  // of 4,001 words and is still too large, so word units are what counts even when the diff works
  // on lines.
  const Row rows[] = {
      {max_bytes, "x", ProposalUnit::kWord, "ok"},
      {max_bytes + "x", "x", ProposalUnit::kWord, "text_too_large"},
      {"x", max_bytes + "x", ProposalUnit::kLine, "text_too_large"},
      {words(4000), words(4000), ProposalUnit::kWord, "ok"},
      {words(4001), "x", ProposalUnit::kWord, "too_large"},
      {"x", words(4001), ProposalUnit::kLine, "too_large"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    auto diff = diff_proposal(row.original, row.proposed, row.unit);
    EXPECT_EQ(diff ? "ok" : std::string(proposal_error_code(diff.error())), row.expected);
  }
}

TEST(ProposalDiff, JsonForm) {
  // Comparing the dumped text also fixes the key order. A change writes both keys even when one
  // text is empty; an equal piece has only "text".
  EXPECT_EQ(proposal_segments_json({same("a "), change("b", "")}).dump(),
            R"([{"kind":"same","text":"a "},{"kind":"change","removed":"b","added":""}])");
  EXPECT_EQ(proposal_segments_json({}).dump(), "[]");
}

TEST(TextParts, Sections) {
  EXPECT_EQ(split_heading_sections(""), Texts{});
  // A heading may be indented but needs a blank after its marks, so "#Intro" is plain text, and a
  // mark inside a line, as in "x # y", starts nothing. Text before the first heading is a section
  // of its own.
  EXPECT_EQ(split_heading_sections("Body\n## Title\nMore\n   ## Two\nx # y\n"),
            (Texts{"Body\n", "## Title\nMore\n", "   ## Two\nx # y\n"}));
  EXPECT_EQ(split_heading_sections("#Intro\ntext"), Texts{"#Intro\ntext"});

  const HeadingSplit heading = split_heading_line("## Title\nBody text");
  ASSERT_TRUE(heading.heading);
  EXPECT_EQ(*heading.heading, "## Title\n");
  EXPECT_EQ(heading.rest, "Body text");
  // Only the first line can be split off. A heading further down leaves the whole text in rest.
  const HeadingSplit body = split_heading_line("Body\n# Later");
  EXPECT_FALSE(body.heading);
  EXPECT_EQ(body.rest, "Body\n# Later");
  const HeadingSplit empty = split_heading_line("");
  EXPECT_FALSE(empty.heading);
  EXPECT_EQ(empty.rest, "");
}

TEST(TextParts, PartsPerTask) {
  struct Row {
    AssistantTask task;
    std::string text;
    Texts parts;
  };
  // Ideas cuts at headings and keeps each heading with its body. The translations also part the
  // heading from the body, and add no empty part when a heading has none. Fit and simplify leave
  // these short texts whole. Empty text gives no parts.
  const Row rows[] = {
      {AssistantTask::kIdeas, "", {}},
      {AssistantTask::kFit, "", {}},
      {AssistantTask::kToEnglish, "", {}},
      {AssistantTask::kIdeas, "no headings\nat all", {"no headings\nat all"}},
      {AssistantTask::kFit, "no headings\nat all", {"no headings\nat all"}},
      {AssistantTask::kToSpanish, "## Title\nBody text", {"## Title\n", "Body text"}},
      {AssistantTask::kFit, "## Title\nBody text", {"## Title\nBody text"}},
      {AssistantTask::kToEnglish, "# Only\n# Two\n", {"# Only\n", "# Two\n"}},
      {AssistantTask::kIdeas, "Intro\r\n\r\n# A\r\nx\n# B", {"Intro\r\n\r\n", "# A\r\nx\n", "# B"}},
      {AssistantTask::kSimplify, "Intro\n# A\nx", {"Intro\n# A\nx"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(assistant_task_name(row.task)) + ": " + row.text);
    EXPECT_EQ(split_task_parts(row.task, row.text), row.parts);
  }
  // Long texts are cut into chunks of at most 900 word units, and nothing is lost.
  const std::string script = "# One\n" + words(1000) + "\n\n# Two\r\n\n" + words(950) + "\n";
  // Runs over the list of names, so a task added there is covered without a change here.
  for (std::string_view name : kAssistantTaskNames) {
    const auto task = *assistant_task_from_name(name);
    const auto parts = split_task_parts(task, script);
    SCOPED_TRACE(name);
    EXPECT_EQ(join(parts), script);
    // Ideas is held to the joining check alone; the unit limit is not asserted for it.
    if (task == AssistantTask::kIdeas) continue;
    for (const auto& part : parts) EXPECT_LE(split_word_units(part).size(), kPartMaxUnits);
  }
}

TEST(TextParts, WordCoreSpan) {
  struct Row {
    std::string token;
    CoreSpan span;
  };
  // Spans are byte offsets with the end left out. In the first row "(" takes one byte and the
  // inverted mark two, so the word starts at 3 and ends at 7. Marks inside a word stay, as in
  // "don't", and a token without letters or digits is its own core, as "--" gives 0 to 2.
  const Row rows[] = {
      {"(\u00a1Hola!)", {3, 7}}, {"--", {0, 2}},  {"don't,", {0, 5}},  {"", {0, 0}},
      {"*mío.*", {1, 5}},        {"42%", {0, 2}}, {"\u00bd.", {0, 2}}, {"\"x\"", {1, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.token);
    EXPECT_EQ(word_core_span(row.token), row.span);
  }
}

TEST(TextParts, GuessLanguage) {
  struct Row {
    std::string text;
    std::optional<Language> expected;
  };
  // One hit for each language is a tie and gives no answer, while two against one is enough. Words
  // known to neither list give no answer either.
  const Row rows[] = {
      {"", std::nullopt},
      {"Y the", std::nullopt},
      {"de la the", Language::kSpanish},
      {"¿Qué? QUE qué él", Language::kSpanish},
      {"This is the plan for today.", Language::kEnglish},
      {"Velmora Quilex", std::nullopt},
      {"Como para hoy, the end", Language::kSpanish},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(guess_language(row.text), row.expected);
  }
  std::string text;
  // Makes 2,000 tokens in perfect balance. Three more "de" would tip the count to 1,003 against
  // 1,000 if they were read.
  for (int i = 0; i < 1000; ++i) text += "the de ";
  EXPECT_EQ(guess_language(text), std::nullopt);
  // Tokens after the 2000th are not read.
  EXPECT_EQ(guess_language(text + "de de de"), std::nullopt);
  EXPECT_EQ(language_name(Language::kSpanish), "Spanish");
  EXPECT_EQ(language_name(Language::kEnglish), "English");
}

TEST(AssistantTasks, NamesRoundTrip) {
  // A name's place in the list must equal the numeric value of its task, so the list and the enum
  // have to be reordered together.
  for (size_t i = 0; i < kAssistantTaskNames.size(); ++i) {
    auto task = assistant_task_from_name(kAssistantTaskNames[i]);
    ASSERT_TRUE(task);
    EXPECT_EQ(static_cast<size_t>(*task), i);
  }
  EXPECT_FALSE(assistant_task_from_name("summary"));
}

}  // namespace
}  // namespace vq::app
