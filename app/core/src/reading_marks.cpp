/*
 * Copies emphasis and pause marks from a marked-up answer onto the base text, whose own characters
 * all come through unchanged and in order. The base is cut into tokens with byte offsets, and the
 * answer's words are then matched to them left to right. Stars and slashes found in the answer
 * become flags on the matched tokens. Star flags are paired into runs, and a last pass rebuilds
 * the base with the marks inserted.
 */
#include "vq/app_core/reading_marks.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "vq/app_core/assistant_text.h"
#include "vq/core/words.h"

namespace vq::app {
namespace {

struct MarkToken {
  std::string word;
  size_t start = 0;
  size_t end = 0;
  bool skip = false;
};

struct Marks {
  bool opens = false;
  bool closes = false;
  uint8_t pause = 0;
};

bool only_slashes(std::string_view token) {
  return !token.empty() && token.find_first_not_of('/') == std::string_view::npos;
}

// Works line by line because a heading makes every token on its line skip. The offsets come from
// pointer subtraction, so the pieces must be views into base, not copies.
std::vector<MarkToken> mark_tokens(std::string_view base) {
  std::vector<MarkToken> tokens;
  size_t line_start = 0;
  while (line_start <= base.size()) {
    const size_t lf = base.find('\n', line_start);
    const size_t line_end = lf == std::string_view::npos ? base.size() : lf;
    const std::string_view line = base.substr(line_start, line_end - line_start);
    const bool heading = is_heading_line(line);
    for (std::string_view token : white_space_pieces(line)) {
      const size_t start = static_cast<size_t>(token.data() - base.data());
      tokens.push_back({normalize_word(token), start, start + token.size(),
                        heading || token.find('*') != std::string_view::npos});
    }
    if (lf == std::string_view::npos) break;
    line_start = lf + 1;
  }
  return tokens;
}

}  // namespace

std::string carry_reading_marks(std::string_view base, std::string_view answer) {
  const std::vector<MarkToken> tokens = mark_tokens(base);
  const size_t n = tokens.size();
  std::vector<Marks> marks(n);

  // Read the answer: each word anchors to the first equal word of the window ahead of the cursor.
  size_t cursor = 0;
  std::optional<size_t> last;
  for (std::string_view t : white_space_pieces(answer)) {
    if (only_slashes(t)) {
      if (last) {
        // Three or more slashes count as two. If several pauses follow the same word, the
        // strongest stays: "/ //" gives level 2.
        const uint8_t level = static_cast<uint8_t>(std::min<size_t>(t.size(), 2));
        marks[*last].pause = std::max(marks[*last].pause, level);
      }
      continue;
    }
    const std::string w = normalize_word(t);
    // A word with no match in the window leaves the cursor alone, so one added word in the answer
    // does not shift later matches.
    if (w.empty() || cursor >= n) continue;
    const size_t window_end = std::min(cursor + kMarkWindow, n);
    for (size_t j = cursor; j < window_end; ++j) {
      if (tokens[j].word != w) continue;
      const CoreSpan core = word_core_span(t);
      if (t.substr(0, core.start).find('*') != std::string_view::npos) marks[j].opens = true;
      if (t.substr(core.end).find('*') != std::string_view::npos) marks[j].closes = true;
      last = j;
      // Moving past the match keeps the order and sends a repeated word to its next occurrence,
      // never to the same token twice.
      cursor = j + 1;
      break;
    }
  }

  // Emphasis runs: from a token that opens to the next one that closes, short and on one line.
  std::vector<bool> run_starts(n, false);
  std::vector<bool> run_ends(n, false);
  bool open = false;
  size_t u = 0;
  for (size_t i = 0; i < n; ++i) {
    // A run may not cross a heading, a token that already has a star, or a token with no word in
    // it.
    if (tokens[i].skip || tokens[i].word.empty()) {
      open = false;
      continue;
    }
    if (marks[i].opens) {
      // A second opening before any close restarts the run here, and the earlier opening is
      // dropped.
      u = i;
      open = true;
      if (!marks[i].closes) continue;
    } else if (!(open && marks[i].closes)) {
      continue;
    }
    const std::string_view span = base.substr(tokens[u].start, tokens[i].end - tokens[u].start);
    // For "*must win*" u is "must" and i is "win", so i - u is 1. A run that is too long or
    // crosses a line break loses both its stars.
    if (i - u < kMarkRunMaxTokens && span.find('\n') == std::string_view::npos) {
      run_starts[u] = true;
      run_ends[i] = true;
    }
    open = false;
  }

  std::string out;
  out.reserve(base.size() + 64);
  size_t copied = 0;
  for (size_t i = 0; i < n; ++i) {
    const MarkToken& token = tokens[i];
    out.append(base.substr(copied, token.start - copied));
    const std::string_view text = base.substr(token.start, token.end - token.start);
    const CoreSpan core = word_core_span(text);
    out.append(text.substr(0, core.start));
    if (run_starts[i]) out += '*';
    out.append(text.substr(core.start, core.end - core.start));
    if (run_ends[i]) out += '*';
    out.append(text.substr(core.end));
    // A pause already standing next in the base is kept as it is, and no second one is added.
    const bool next_is_pause =
        i + 1 < n && only_slashes(base.substr(tokens[i + 1].start, tokens[i + 1].end - tokens[i + 1].start));
    if (marks[i].pause > 0 && !token.skip && !token.word.empty() && !next_is_pause) {
      out += marks[i].pause == 1 ? " /" : " //";
    }
    copied = token.end;
  }
  out.append(base.substr(copied));
  return out;
}

}  // namespace vq::app
