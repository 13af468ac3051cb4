/*
 * Cuts text into units, chunks and parts, compares an original with a proposal, and guesses a
 * language, all without a model. Units are consecutive slices that keep their white space, so
 * joining them gives the source back; chunking and diffing both rely on this. split_task_parts
 * combines heading sections with chunks to fit each task, while diff_proposal chooses between a
 * unit diff and pairing lines by position. Functions that return string views borrow from their
 * input, which must outlive the result.
 */
#include "vq/app_core/assistant_text.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "vq/core/text_rules.h"
#include "vq/core/utf8.h"
#include "vq/core/words.h"

namespace vq::app {

namespace {

// Decodes the one character at i and sets next to the byte after it. Callers must advance by next,
// since a character may take several bytes.
bool ws_at(std::string_view s, size_t i, size_t& next) {
  next = i;
  return text::is_white_space(next_scalar(s, next));
}

// Cuts before every character that is not white space and follows white space; `keep` decides,
// from the run of white space just before the cut, whether the cut is made.
template <class Keep>
std::vector<std::string_view> cut_after_white_space(std::string_view text, Keep keep) {
  std::vector<std::string_view> units;
  size_t start = 0;
  size_t run_start = std::string_view::npos;  // start of the white space run before `i`
  size_t i = 0;
  // White space stays at the end of the unit before it: "a  b\nc" gives "a  ", "b\n" and "c" when
  // every cut is kept, but "a  b\n" and "c" when a line feed is asked for. White space at the very
  // start becomes a unit of its own if its cut is kept.
  while (i < text.size()) {
    size_t next = 0;
    if (ws_at(text, i, next)) {
      if (run_start == std::string_view::npos) run_start = i;
    } else {
      if (run_start != std::string_view::npos && i > 0 && keep(text.substr(run_start, i - run_start))) {
        units.push_back(text.substr(start, i - start));
        start = i;
      }
      run_start = std::string_view::npos;
    }
    i = next;
  }
  if (start < text.size()) units.push_back(text.substr(start));
  return units;
}

size_t count_line_feeds(std::string_view s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

bool is_blank(std::string_view s) { return text::trim_start(s).empty(); }

// The line pieces of `text`: each line with the line feed that ends it.
std::vector<std::string_view> line_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // A last line without a line feed is still a piece, and a final line feed adds no empty one:
  // "a\nb" and "a\nb\n" both give two.
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

// Empty text adds no part, while text of white space only adds one, so the spacing is carried
// through to the output.
void append_chunks(std::vector<std::string>& parts, std::string_view text) {
  for (auto& chunk : split_proposal_units(text, kPartMaxUnits)) parts.push_back(std::move(chunk));
}

}  // namespace

// ---- Proposal units and diff ----

std::string_view proposal_error_code(ProposalError error) {
  switch (error) {
    case ProposalError::kTextTooLarge:
      return "text_too_large";
    case ProposalError::kTooLarge:
      return "too_large";
  }
  return "too_large";
}

std::vector<std::string_view> split_word_units(std::string_view text) {
  return cut_after_white_space(text, [](std::string_view) { return true; });
}

std::vector<std::string_view> split_line_units(std::string_view text) {
  return cut_after_white_space(text,
                               [](std::string_view run) { return run.find('\n') != std::string_view::npos; });
}

// Cuts text into chunks of at most limit units, ending a chunk at a paragraph break where the
// window has one. Joined in order, the chunks are the text again.
std::vector<std::string> split_proposal_units(std::string_view text, size_t limit) {
  // With a limit of 0 the window would be empty and the loop could not advance.
  limit = std::max<size_t>(limit, 1);
  const auto units = split_word_units(text);
  const size_t n = units.size();
  std::vector<std::string> chunks;
  size_t s = 0;
  while (s < n) {
    // A blank line shows up as a unit whose white space holds two line feeds. With a limit of 4
    // and six units, the second ending in "\n\n", the window of four is cut back after the second,
    // giving chunks of 2 and 4 units. When the rest fits in one window it is taken whole.
    size_t e = std::min(s + limit, n);
    if (s + limit < n && e >= 2) {
      // The window's last unit is not checked: the search starts one unit before it.
      for (size_t k = e - 1; k-- > s;) {
        if (count_line_feeds(units[k]) >= 2) {
          e = k + 1;
          break;
        }
      }
    }
    // Units are consecutive slices of `text`: the chunk is the stretch from the first to the last.
    const char* first = units[s].data();
    const char* last = units[e - 1].data() + units[e - 1].size();
    chunks.emplace_back(first, static_cast<size_t>(last - first));
    s = e;
  }
  return chunks;
}

// Joins neighbouring equal text into one segment, so two kSame segments never stand side by side
// as long as segments are added through these two helpers.
void push_same(ProposalSegments& segments, std::string_view text) {
  if (!segments.empty() && segments.back().kind == ProposalSegment::Kind::kSame) {
    segments.back().text.append(text);
    return;
  }
  ProposalSegment s;
  s.kind = ProposalSegment::Kind::kSame;
  s.text = std::string(text);
  segments.push_back(std::move(s));
}

// Removals and additions next to each other share one change, each side keeping its own order, so
// the order in which a walk emits them does not matter.
void push_change(ProposalSegments& segments, std::string_view removed, std::string_view added) {
  if (!segments.empty() && segments.back().kind == ProposalSegment::Kind::kChange) {
    segments.back().removed.append(removed);
    segments.back().added.append(added);
    return;
  }
  ProposalSegment s;
  s.kind = ProposalSegment::Kind::kChange;
  s.removed = std::string(removed);
  s.added = std::string(added);
  segments.push_back(std::move(s));
}

// Finds a longest common subsequence of the units and walks it from the front. The same and
// removed texts together rebuild a; the same and added texts rebuild b.
ProposalSegments diff_units(std::span<const std::string_view> a, std::span<const std::string_view> b) {
  const size_t n = a.size();
  const size_t m = b.size();
  // Units become small integers first, so the table compares numbers instead of bytes.
  std::unordered_map<std::string_view, uint32_t> ids;
  std::vector<uint32_t> ia(n), ib(m);
  // A unit seen before keeps its number, and a new one gets the current map size: "x ", "y ", "x "
  // become 0, 1, 0. The map is shared with b, so equal units match across both sides.
  for (size_t i = 0; i < n; ++i) ia[i] = ids.emplace(a[i], static_cast<uint32_t>(ids.size())).first->second;
  for (size_t j = 0; j < m; ++j) ib[j] = ids.emplace(b[j], static_cast<uint32_t>(ids.size())).first->second;

  const size_t w = m + 1;
  // A cell holds the common length of the units from i in a and from j in b. The extra row and
  // column of zeros stand for an exhausted side. Values reach the unit count of the shorter side,
  // which must therefore fit in 16 bits, and the table grows with the product of both counts.
  std::vector<uint16_t> table((n + 1) * w, 0);
  const auto cell = [&](size_t i, size_t j) -> uint16_t& { return table[i * w + j]; };
  // Filling runs from the end because each cell needs its neighbours below and to the right.
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      cell(i, j) = ia[i] == ib[j] ? static_cast<uint16_t>(cell(i + 1, j + 1) + 1)
                                  : std::max(cell(i + 1, j), cell(i, j + 1));
    }
  }

  ProposalSegments segments;
  size_t i = 0;
  size_t j = 0;
  // Each step takes a match or moves to the side that keeps the longer common rest. For "a ", "b "
  // against "a ", "c ", the first unit is the same; then the cells tie at 0, so "c " is added, and
  // "b " is removed once b is used up. Both land in one change.
  while (i < n || j < m) {
    if (i < n && j < m && ia[i] == ib[j]) {
      push_same(segments, a[i]);
      ++i;
      ++j;
    } else if (j == m) {
      push_change(segments, a[i++], {});
    } else if (i == n) {
      push_change(segments, {}, b[j++]);
    } else if (cell(i, j + 1) < cell(i + 1, j)) {
      push_change(segments, a[i++], {});
    } else {
      push_change(segments, {}, b[j++]);
    }
  }
  return segments;
}

Result<ProposalSegments, ProposalError> diff_proposal(std::string_view original, std::string_view proposed,
                                                      ProposalUnit unit) {
  if (original.size() > kProposalTextMaxBytes || proposed.size() > kProposalTextMaxBytes) {
    return ProposalError::kTextTooLarge;
  }
  const auto words_a = split_word_units(original);
  const auto words_b = split_word_units(proposed);
  // This bounds the diff table. It covers the line diff as well, because line units are cut at a
  // subset of the word cuts and so cannot outnumber them.
  if (words_a.size() > kProposalMaxUnits || words_b.size() > kProposalMaxUnits)
    return ProposalError::kTooLarge;
  if (unit == ProposalUnit::kWord) return diff_units(words_a, words_b);

  const auto lines_a = split_line_units(original);
  const auto lines_b = split_line_units(proposed);
  const auto non_blank = [](const std::vector<std::string_view>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](std::string_view l) { return !is_blank(l); });
  };
  // Different numbers of non-blank lines cannot be paired one to one, so the lines are aligned by
  // the diff instead.
  if (non_blank(lines_a) != non_blank(lines_b)) return diff_units(lines_a, lines_b);

  ProposalSegments segments;
  size_t next = 0;
  // Lines are paired by position, ignoring blank ones, and spacing is taken from the original:
  // "a\n\nb" against "a\nc" gives the same text "a\n\n" and a change from "b" to "c".
  for (std::string_view line : lines_a) {
    const std::string_view content = text::trim_end(line);
    if (content.empty()) {
      push_same(segments, line);
      continue;
    }
    std::string_view theirs;
    // Blank units of the proposal are skipped. The equal counts checked above ensure that a
    // partner is left for each non-blank line.
    while (next < lines_b.size()) {
      theirs = text::trim_end(lines_b[next++]);
      if (!theirs.empty()) break;
    }
    if (content == theirs) {
      push_same(segments, content);
    } else {
      push_change(segments, content, theirs);
    }
    // The white space after a line, including the indent of the next one, comes from the original,
    // so a proposal that only alters it shows no change.
    if (content.size() < line.size()) push_same(segments, line.substr(content.size()));
  }
  return segments;
}

nlohmann::ordered_json proposal_segments_json(const ProposalSegments& segments) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& s : segments) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    if (s.kind == ProposalSegment::Kind::kSame) {
      item["kind"] = "same";
      item["text"] = s.text;
    } else {
      item["kind"] = "change";
      item["removed"] = s.removed;
      item["added"] = s.added;
    }
    out.push_back(std::move(item));
  }
  return out;
}

// ---- Text parts and language guess ----

bool is_heading_line(std::string_view line) {
  // Any number of '#' marks counts, with or without a space after them, so "#tag" is a heading
  // too.
  const std::string_view rest = text::trim_start(line);
  return !rest.empty() && rest.front() == '#';
}

// Starts a new section at each heading line. Text before the first heading forms its own section,
// and nothing is dropped.
std::vector<std::string> split_heading_sections(std::string_view text) {
  std::vector<std::string> sections;
  for (std::string_view piece : line_pieces(text)) {
    if (sections.empty() || is_heading_line(piece)) {
      sections.emplace_back(piece);
    } else {
      sections.back().append(piece);
    }
  }
  return sections;
}

// The line feed stays with the heading, so heading and rest joined give the input again.
HeadingSplit split_heading_line(std::string_view text) {
  const size_t lf = text.find('\n');
  const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
  const std::string_view first = text.substr(0, end);
  if (!first.empty() && is_heading_line(first)) return {first, text.substr(end)};
  return {std::nullopt, text};
}

std::vector<std::string> split_task_parts(AssistantTask task, std::string_view text) {
  std::vector<std::string> parts;
  switch (task) {
    case AssistantTask::kIdeas:
      return split_heading_sections(text);
    case AssistantTask::kSimplify:
    case AssistantTask::kMarks:
      append_chunks(parts, text);
      return parts;
    case AssistantTask::kFit:
      // The heading stays in the first chunk of its section, where request_of splits it off; later
      // chunks of a long section carry none.
      for (const auto& section : split_heading_sections(text)) append_chunks(parts, section);
      return parts;
    case AssistantTask::kToSpanish:
    case AssistantTask::kToEnglish:
      for (const auto& section : split_heading_sections(text)) {
        const HeadingSplit split = split_heading_line(section);
        // A heading becomes a part of its own here, so it is translated separately and request_of
        // can recognise it by its '#'.
        if (split.heading) parts.emplace_back(*split.heading);
        append_chunks(parts, split.rest);
      }
      return parts;
  }
  return parts;
}

// Returns the byte range from the first letter or digit to the end of the last, keeping marks in
// between: "(don't)," gives 1 to 6. A token with neither gives its full range.
CoreSpan word_core_span(std::string_view token) {
  std::optional<size_t> first;
  size_t last_end = 0;
  size_t i = 0;
  while (i < token.size()) {
    const size_t at = i;
    if (is_letter_or_digit(next_scalar(token, i))) {
      if (!first) first = at;
      last_end = i;
    }
  }
  if (!first) return {0, token.size()};
  return {*first, last_end};
}

std::string_view language_name(Language language) {
  return language == Language::kSpanish ? "Spanish" : "English";
}

// Counts common short words of each language and returns the one with more: "the plan de la casa"
// scores 2 to 1 for Spanish. A tie, including no hits at all, gives nullopt.
std::optional<Language> guess_language(std::string_view text) {
  static constexpr std::array<std::string_view, 23> kSpanish = {
      "y",   "de",  "la",  "el",  "en",  "se",  "un",  "no",  "es",  "al",   "lo",  "su",
      "que", "los", "las", "del", "por", "una", "con", "hoy", "muy", "para", "como"};
  static constexpr std::array<std::string_view, 21> kEnglish = {
      "of",  "to",  "in",  "is",  "it",   "as",   "on",   "be",   "we",   "the",  "and",
      "for", "are", "you", "our", "that", "with", "this", "your", "will", "today"};
  constexpr size_t kMaxTokens = 2000;
  long spanish = 0;
  long english = 0;
  const auto count = [&](std::string_view token) {
    const std::string word = normalize_word(token);
    if (std::find(kSpanish.begin(), kSpanish.end(), word) != kSpanish.end()) {
      ++spanish;
    } else if (std::find(kEnglish.begin(), kEnglish.end(), word) != kEnglish.end()) {
      ++english;
    }
  };
  size_t n = 0;
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i < text.size() && n < kMaxTokens) {
    size_t next = 0;
    if (ws_at(text, i, next)) {
      if (start != std::string_view::npos) {
        count(text.substr(start, i - start));
        ++n;
      }
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i = next;
  }
  // The last token has no white space after it to trigger the count in the loop. The check keeps
  // it within the token limit.
  if (start != std::string_view::npos && n < kMaxTokens) count(text.substr(start));
  if (spanish > english) return Language::kSpanish;
  if (english > spanish) return Language::kEnglish;
  return std::nullopt;
}

}  // namespace vq::app
