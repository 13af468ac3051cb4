/*
 * Writes the instruction for each assistant task, sets how many tokens the reply may use, and
 * tidies and compares what comes back. build_prompt starts from a fixed text and adds what it
 * measures in the script: its language, its marks or its length. When a fitted reply misses its
 * length, fit_retry_plan turns it into a new length target for build_prompt, and
 * pick_closer_attempt then chooses between the two replies. Replies are measured in words after
 * cleaning, so wrapper lines do not distort the count. The functions keep no state between calls.
 */
#include "vq/app_core/assistant_instructions.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "vq/app_core/assistant_text.h"
#include "vq/core/text_rules.h"
#include "vq/core/words.h"

namespace vq::app {
namespace {

constexpr std::string_view kIdeasText =
    "You turn notes, bullet points or loose ideas into a script that one person will read aloud from a "
    "teleprompter. Write in the same language as the notes. Use a natural spoken style with short, clear "
    "sentences that are easy to say, one idea per paragraph, and a blank line between paragraphs. Keep every "
    "fact, name and number from the notes, in their order, and do not invent facts, figures, quotes or "
    "examples. Write plain text only: no headings, no markdown, no bullet points, no title and no comments "
    "about the task.";
constexpr std::string_view kSimplifyText =
    "You make a script easier to read aloud. Rewrite only the sentences that are hard to say: split "
    "sentences "
    "that are too long, replace tongue twisters and rare words with common ones, and write symbols and "
    "abbreviations the way they are spoken. Keep the same language, meaning, facts, names, numbers and "
    "order, "
    "and keep the paragraphs and line breaks. Leave the sentences that are already easy to say exactly as "
    "they are. Keep any line that starts with '#' exactly as it is. Reply with the whole text only, without "
    "comments.";
// The marks named here are the ones translate_instruction counts and kFitText asks to keep; a
// change of notation has to reach all three.
constexpr std::string_view kMarksText =
    "You prepare a script for reading aloud. Insert ' / ' where the speaker should take a short pause and "
    "' // ' for a long pause, and wrap the few words that need emphasis in asterisks, like *this*. Mark at "
    "most one or two emphasized words per sentence. Do not change, add, remove or reorder any word, and keep "
    "the punctuation and line breaks. Reply with the whole marked text only.";
// Gives no length by itself; fit_instruction appends the word counts and the direction.
constexpr std::string_view kFitText =
    "You adjust the length of a script that one person will read aloud, keeping it natural to say. Keep the "
    "same language, style, paragraphs and line breaks, and keep the marks ' / ', ' // ' and *emphasis* on "
    "the "
    "words that stay. Reply with the whole text only, without comments.";
constexpr std::string_view kTranslateText =
    "You translate a script that one person will read aloud from a teleprompter. Write it the way a native "
    "speaker would say it aloud, keeping the meaning, tone, facts and numbers, and do not add, drop or "
    "explain anything. Copy the names of people, places and companies exactly as written. Address the "
    "audience the same way throughout: in Spanish, never mix 'tú' and 'usted'. Keep the paragraphs and line "
    "breaks: one line of translation for each line of the text. Reply with the translation only, without "
    "comments.";
constexpr std::string_view kCutSentence =
    "Cut what matters least: repeated ideas, asides and secondary examples. Keep every key fact, name and "
    "number, and their order.";
constexpr std::string_view kDevelopSentence =
    "Develop the ideas that are already there with transitions, clearer explanations and by restating the "
    "key "
    "points. Do not invent facts, figures, names, quotes or examples.";
// Used when a script has no marks at all, in place of a sentence that would list three zero
// counts.
constexpr std::string_view kNoMarksNote = "The text has no pause or emphasis marks: do not add any.";

constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();

// min(3 × n + 200, 4096) without wrapping.
uint32_t budget_of(uint64_t n) {
  // n is capped first, so that tripling it cannot wrap even in 64 bits. For 500 the budget is
  // 1700; from 1299 on, 3897 + 200 passes 4096 and the cap applies.
  const uint32_t tripled = saturate_u32(std::min<uint64_t>(n, kU32Max) * 3);
  const uint32_t sum = saturate_u32(uint64_t{tripled} + 200);
  return std::min(sum, kMaxOutputTokens);
}

uint32_t cleaned_words(std::string_view reply) {
  return saturate_u32(split_words(clean_model_output(reply)).size());
}

// Without a confident guess the instruction goes out unchanged, and the fixed text's own request
// to keep the language has to do.
std::string with_language_note(std::string instruction, std::string_view text) {
  const std::optional<Language> language = guess_language(text);
  if (!language) return instruction;
  return fmt::format("{} The text is in {}: answer in {}.", instruction, language_name(*language),
                     language_name(*language));
}

// Without a length target only the general text is sent. Otherwise the direction comes from
// comparing the counts: 300 words to 260 asks for cuts, 260 to 300 for development, and equal
// counts also take the development sentence.
std::string fit_instruction(const LengthTarget& length) {
  if (length.kind == LengthKind::kNone) return std::string(kFitText);
  const std::string_view direction = length.target < length.current ? kCutSentence : kDevelopSentence;
  const std::string retry =
      length.kind == LengthKind::kRetry
          ? fmt::format(" A previous attempt had {} words: this one must have about {}.", length.previous,
                        length.target)
          : std::string();
  return fmt::format("{} The text has {} words and the result must have about {} words. {}{}", kFitText,
                     length.current, length.target, direction, retry);
}

std::string translate_instruction(Language target, std::string_view text) {
  const std::optional<Language> source = guess_language(text);
  // The source language is named only when it was guessed and differs from the target, so the
  // prompt does not ask for a translation from Spanish into Spanish.
  const std::string from = source && *source != target ? fmt::format(" from {}", language_name(*source)) : "";
  size_t short_pauses = 0;
  size_t long_pauses = 0;
  // Only pieces standing alone between white space count, so the slash in "and/or" is no pause,
  // and "//" counts as one long pause, not as two short ones.
  for (std::string_view token : white_space_pieces(text)) {
    if (token == "/") ++short_pauses;
    if (token == "//") ++long_pauses;
  }
  // Two asterisks make one stretch; an odd one left over is dropped by the division, so "*one*
  // two*" counts as 1.
  const size_t stretches = static_cast<size_t>(std::count(text.begin(), text.end(), '*')) / 2;
  const std::string note =
      short_pauses == 0 && long_pauses == 0 && stretches == 0
          ? std::string(kNoMarksNote)
          : fmt::format(
                "The text has {} short pauses ' / ', {} long pauses ' // ' and {} stretches of *emphasis*: "
                "the "
                "translation must have exactly the same marks, after or around the translation of the same "
                "words, and no others.",
                short_pauses, long_pauses, stretches);
  return fmt::format("{} {} Translate the text{} into {}.", kTranslateText, note, from,
                     language_name(target));
}

}  // namespace

// `length` matters to the fit task alone. The two translation tasks skip the general language
// note, which would ask for an answer in the script's own language and contradict them.
std::string build_prompt(AssistantTask task, std::string_view text, const LengthTarget& length) {
  switch (task) {
    case AssistantTask::kIdeas:
      return with_language_note(std::string(kIdeasText), text);
    case AssistantTask::kSimplify:
      return with_language_note(std::string(kSimplifyText), text);
    case AssistantTask::kMarks:
      return with_language_note(std::string(kMarksText), text);
    case AssistantTask::kFit:
      return with_language_note(fit_instruction(length), text);
    case AssistantTask::kToSpanish:
      return translate_instruction(Language::kSpanish, text);
    case AssistantTask::kToEnglish:
      return translate_instruction(Language::kEnglish, text);
  }
  // Reached only by a task value without a case above; the prompt is then empty.
  return std::string();
}

// The budget follows the expected size of the reply: a fixed amount for ideas, since short notes
// can grow into a long script, the target for a fit with a known length, and the input's size for
// the rest. A fit to 260 words gets 3 × 260 + 200 = 980 tokens.
uint32_t max_tokens_for_task(AssistantTask task, std::string_view text, LengthKind kind, uint32_t target) {
  if (task == AssistantTask::kIdeas) return kIdeasOutputTokens;
  if (task == AssistantTask::kFit && kind != LengthKind::kNone) return budget_of(target);
  return budget_of(count_pieces(text));
}

// The braces fill the fields by position: kind, previous, target, current. `current` is the count
// of the script being fitted, not of the first reply, because the retry prompt states it as the
// text's length.
LengthTarget fit_retry_plan(uint32_t target, uint32_t current, std::string_view first_reply) {
  return {LengthKind::kRetry, cleaned_words(first_reply), target, current};
}

std::string pick_closer_attempt(uint32_t target, std::string first, std::string second) {
  // Subtracts the smaller from the larger, as an unsigned difference below zero would wrap to a
  // huge distance.
  const auto distance = [target](uint32_t words) {
    return words > target ? uint64_t{words} - target : uint64_t{target} - words;
  };
  // A tie keeps the first reply. With a target of 260, replies of 300 and 230 words are 40 and 30
  // away, so the second wins. The chosen reply is returned as it came, still uncleaned.
  if (distance(cleaned_words(second)) < distance(cleaned_words(first))) return second;
  return first;
}

std::string clean_model_output(std::string_view reply) {
  const std::string_view text = text::trim(reply);
  std::string out;
  out.reserve(text.size());
  bool first = true;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, end - start);
    // Turns CRLF line ends into LF. The last line needs no such step, since the trim at the top
    // already took any trailing carriage return.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = lf == std::string_view::npos ? text.size() : lf + 1;
    const std::string_view content = text::trim(line);
    // Drops the whole line, so a language tag after the backticks goes too. Text between two such
    // lines is kept.
    if (content.size() >= 3 && (content.starts_with("```") || content.starts_with("<<<"))) continue;
    // The line break goes before each kept line but the first, so a dropped line leaves no gap,
    // while blank lines inside the text survive.
    if (!first) out += '\n';
    out.append(line);
    first = false;
  }
  // A second trim is needed because dropping a fence can expose blank lines at the ends: a fence,
  // an empty line and "Hi" leave "\nHi" at this point.
  return std::string(text::trim(out));
}

// Joins the outputs with nothing between them, so each has to carry its own line breaks. Only
// ideas are trimmed and closed with a single newline, which makes an empty result "\n"; other
// tasks keep the joined text byte for byte.
std::string finish_assistant_output(AssistantTask task, std::span<const std::string> outputs) {
  std::string joined;
  for (const auto& output : outputs) joined += output;
  if (task != AssistantTask::kIdeas) return joined;
  std::string out(text::trim(joined));
  out += '\n';
  return out;
}

}  // namespace vq::app
