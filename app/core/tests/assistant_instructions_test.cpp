/*
 * Checks the instructions sent to the model and what is done with its replies. One half fixes the
 * prompt for each task, with its notes on language, length and marks, and the token budget that
 * goes with it. The other half covers the way back: cleaning a reply, planning a retry when the
 * length is off, choosing between two attempts and joining the outputs of several parts. The
 * functions are called directly with plain values, so no model or server is needed.
 */
#include "vq/app_core/assistant_instructions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::app {
namespace {

// These constants repeat the expected prompt text in full and are compared exactly, so a changed
// word, space or mark in the prompts must be changed here as well.
const std::string kMarks =
    "You prepare a script for reading aloud. Insert ' / ' where the speaker should take a short pause and ' "
    "// ' "
    "for a long pause, and wrap the few words that need emphasis in asterisks, like *this*. Mark at most one "
    "or "
    "two emphasized words per sentence. Do not change, add, remove or reorder any word, and keep the "
    "punctuation and line breaks. Reply with the whole marked text only.";
const std::string kFit =
    "You adjust the length of a script that one person will read aloud, keeping it natural to say. Keep the "
    "same language, style, paragraphs and line breaks, and keep the marks ' / ', ' // ' and *emphasis* on "
    "the "
    "words that stay. Reply with the whole text only, without comments.";
// Follows the length goal when the target is below the current word count; kDevelop takes its
// place when the target is equal or higher.
const std::string kCut =
    "Cut what matters least: repeated ideas, asides and secondary examples. Keep every key fact, name and "
    "number, and their order.";
const std::string kDevelop =
    "Develop the ideas that are already there with transitions, clearer explanations and by restating the "
    "key "
    "points. Do not invent facts, figures, names, quotes or examples.";
const std::string kTranslateEnd = "Reply with the translation only, without comments.";

// Fills the fields in the order kind, words of the previous attempt, target, current. A first
// attempt has no previous one, hence the 0.
LengthTarget first(uint32_t target, uint32_t current) { return {LengthKind::kFirst, 0, target, current}; }

bool ends_with(const std::string& s, const std::string& tail) { return s.ends_with(tail); }

TEST(AssistantInstructions, FixedTextsAndLanguageNote) {
  const LengthTarget none;
  // A text whose language is not recognised gets no language note, so the fixed text stands alone.
  EXPECT_EQ(build_prompt(AssistantTask::kMarks, "Velmora", none), kMarks);
  EXPECT_EQ(build_prompt(AssistantTask::kMarks, "Hoy es el día", none),
            kMarks + " The text is in Spanish: answer in Spanish.");
  EXPECT_EQ(build_prompt(AssistantTask::kFit, "", none), kFit);
  EXPECT_EQ(build_prompt(AssistantTask::kFit, "the end", none),
            kFit + " The text is in English: answer in English.");
  // For the longer prompts only the beginning, the end and one important rule are pinned; the
  // wording between them may change freely.
  const std::string ideas = build_prompt(AssistantTask::kIdeas, "x", none);
  EXPECT_TRUE(ideas.starts_with("You turn notes, bullet points or loose ideas"));
  EXPECT_TRUE(ends_with(ideas, "no title and no comments about the task."));
  const std::string simplify = build_prompt(AssistantTask::kSimplify, "x", none);
  EXPECT_TRUE(simplify.starts_with("You make a script easier to read aloud."));
  EXPECT_NE(simplify.find(" Keep any line that starts with '#' exactly as it is. "), std::string::npos);
  EXPECT_TRUE(ends_with(simplify, "Reply with the whole text only, without comments."));
}

TEST(AssistantInstructions, FitGoal) {
  struct Row {
    LengthTarget length;
    std::string expected;
  };
  // Equal counts, 200 to 200, still take the developing advice; one word less switches to cutting.
  // A retry keeps the goal and its advice and adds a last sentence with the length of the attempt
  // that missed.
  const Row rows[] = {
      {first(200, 200),
       kFit + " The text has 200 words and the result must have about 200 words. " + kDevelop},
      {first(199, 200), kFit + " The text has 200 words and the result must have about 199 words. " + kCut},
      {{LengthKind::kRetry, 180, 120, 200},
       kFit + " The text has 200 words and the result must have about 120 words. " + kCut +
           " A previous attempt had 180 words: this one must have about 120."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(build_prompt(AssistantTask::kFit, "Velmora Quilex", row.length), row.expected);
  }
}

TEST(AssistantInstructions, TranslationNotes) {
  struct Row {
    AssistantTask task;
    std::string text;
    std::string tail;
  };
  // The second row counts one mark of each kind: "/," is no pause because no space follows it, and
  // "*x" is no emphasis because it is never closed. The source language is named only when it is
  // recognised and differs from the target.
  const Row rows[] = {
      {AssistantTask::kToSpanish, "Plain words",
       kTranslateEnd +
           " The text has no pause or emphasis marks: do not add any. Translate the text into Spanish."},
      {AssistantTask::kToSpanish, "This is the *real* plan / for today // ok /, *x",
       kTranslateEnd +
           " The text has 1 short pauses ' / ', 1 long pauses ' // ' and 1 stretches of *emphasis*: the "
           "translation must have exactly the same marks, after or around the translation of the same "
           "words, and no others. Translate the text from English into Spanish."},
      // Text already in the target language: no source note.
      {AssistantTask::kToEnglish, "This is the end",
       kTranslateEnd +
           " The text has no pause or emphasis marks: do not add any. Translate the text into English."},
      {AssistantTask::kToEnglish, "Hoy es el día",
       kTranslateEnd + " The text has no pause or emphasis marks: do not add any. Translate the text from "
                       "Spanish into English."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::string prompt = build_prompt(row.task, row.text, {});
    EXPECT_TRUE(prompt.starts_with("You translate a script that one person will read aloud")) << prompt;
    EXPECT_TRUE(ends_with(prompt, row.tail)) << prompt;
    // The usual language note asks for an answer in the language of the text, which would
    // contradict a translation.
    EXPECT_EQ(prompt.find("The text is in"), std::string::npos);
  }
}

// Apart from kIdeas, which has a flat 3000, the budget is 200 + 3 * words, capped at 4096: 1298
// words give 4094 and 1299 would give 4097.
TEST(AssistantInstructions, TokenBudgets) {
  // Each word brings its own trailing space, so n is the word count.
  const auto tokens = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "w ";
    return s;
  };
  struct Row {
    AssistantTask task;
    std::string text;
    LengthKind kind;
    uint32_t target;
    uint32_t expected;
  };
  // The target replaces the word count only when the kind asks for a length, so 500 is ignored
  // under kNone and ten words give 230. The ideographic space separates words like a plain one.
  // The last two rows guard against 32-bit wrap-around: 3 * 1431655700 still fits, but adding 200
  // would wrap to 4, while the largest target already wraps in the multiplication.
  const Row rows[] = {
      {AssistantTask::kIdeas, tokens(5000), LengthKind::kNone, 0, 3000},
      {AssistantTask::kIdeas, "", LengthKind::kNone, 0, 3000},
      {AssistantTask::kSimplify, "", LengthKind::kNone, 0, 200},
      {AssistantTask::kSimplify, tokens(1298), LengthKind::kNone, 0, 4094},
      {AssistantTask::kMarks, tokens(1299), LengthKind::kNone, 0, 4096},
      {AssistantTask::kToEnglish, "a\u3000b", LengthKind::kNone, 0, 206},
      {AssistantTask::kFit, tokens(10), LengthKind::kNone, 500, 230},
      {AssistantTask::kFit, tokens(10), LengthKind::kFirst, 100, 500},
      {AssistantTask::kFit, tokens(10), LengthKind::kRetry, 1299, 4096},
      {AssistantTask::kFit, "", LengthKind::kFirst, 4'294'967'295u, 4096},
      {AssistantTask::kFit, "", LengthKind::kFirst, 1'431'655'700u, 4096},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(max_tokens_for_task(row.task, row.text, row.kind, row.target), row.expected);
  }
}

TEST(AssistantInstructions, Cleaning) {
  struct Row {
    std::string reply;
    std::string expected;
  };
  // Lines that open with three backticks or "<<<" are dropped wherever they stand, even indented,
  // and CRLF becomes LF. Two backticks or "<<" are ordinary text. Blank space is trimmed at both
  // ends of the whole reply, but the indentation of inner lines stays.
  const Row rows[] = {
      {"  plain answer \n", "plain answer"},
      {"```text\r\nFirst line\r\n  Second line\r\n```", "First line\n  Second line"},
      {"<<<SCRIPT a1b2>>>\n<<<END a1b2>>>", ""},
      {"```\n```", ""},
      {"``\nkeep `` and << lines\n<<x", "``\nkeep `` and << lines\n<<x"},
      {"\n\nText\n  ```  \n\nMore\n", "Text\n\nMore"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reply);
    EXPECT_EQ(clean_model_output(row.reply), row.expected);
  }
}

TEST(AssistantInstructions, FitRetryAndCloserAttempt) {
  // The previous length is counted in real words: the fences and the lone "--" add nothing, which
  // leaves 3.
  EXPECT_EQ(fit_retry_plan(120, 200, "```\none two -- three\n```"),
            (LengthTarget{LengthKind::kRetry, 3, 120, 200}));
  struct Row {
    uint32_t target;
    std::string first;
    std::string second;
    std::string kept;
  };
  // The attempt whose word count lies nearer the target wins. For a target of 3, one word is 2
  // away and four words are 1 away, so the second is kept. The last row shows that the kept text
  // is returned as it came, fences included.
  const Row rows[] = {
      {3, "a b", "a b c d", "a b"},  // equal distance: the first stays
      {3, "a", "a b c d", "a b c d"},
      {2, "a b", "a", "a b"},
      {0, "```\n```", "x", "```\n```"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.first + " | " + row.second);
    EXPECT_EQ(pick_closer_attempt(row.target, row.first, row.second), row.kept);
  }
}

// Parts are joined without a separator, so their own line breaks hold them apart. For kIdeas the
// end is trimmed to a single newline, which also makes an empty list give "\n"; kSimplify keeps
// the end as it is.
TEST(AssistantInstructions, FinishingOutputs) {
  const std::vector<std::string> outputs = {"# A\nText\n\n", "More\n\n\n"};
  EXPECT_EQ(finish_assistant_output(AssistantTask::kIdeas, outputs), "# A\nText\n\nMore\n");
  EXPECT_EQ(finish_assistant_output(AssistantTask::kSimplify, outputs), "# A\nText\n\nMore\n\n\n");
  EXPECT_EQ(finish_assistant_output(AssistantTask::kIdeas, std::vector<std::string>{}), "\n");
}

}  // namespace
}  // namespace vq::app
