/*
 * Works out how many times each script word was read and turns those counts into skipped, repeated
 * and unfinished passages. The script is first split into parallel lists of raw words, normalised
 * words and heading flags, and every later step relies on their shared index. count_times_read
 * aligns the transcript with the script, or uses the recorded marks when the alignment table would
 * be too large, and then smooths the counts. find_parts looks only up to the last word read and
 * find_unfinished only after it, so a passage is not reported by both.
 */
#include "vq/app_core/coverage.h"

#include <algorithm>
#include <limits>

#include "vq/core/words.h"

namespace vq::app {

namespace {

constexpr uint32_t kUnreached = 2'147'483'647;
constexpr uint32_t kJumpCost = 4;
constexpr uint32_t kJumpWords = 13;
constexpr size_t kPartMinWords = 5;
constexpr size_t kPartsMax = 10;
constexpr size_t kExcerptWords = 8;

// The low two bits of a cell hold one of these moves, and the match bit is kept beside them, so
// one byte records both steps of a row.
enum Direction : uint8_t { kStay = 0, kSkip = 1, kJump = 2 };
constexpr uint8_t kMatchBit = 4;

bool is_heading(const std::vector<bool>& heading, size_t i) { return i < heading.size() && heading[i]; }

void add_one(uint32_t& v) {
  if (v != std::numeric_limits<uint32_t>::max()) ++v;
}

// Finds the cheapest path through the script for the transcript. a[p] is the lowest cost of having
// p script words behind the reader. Each heard word first allows a move, then either matches the
// next script word for free or costs one. Skipping a script word costs one, a heading word
// nothing, and a jump anywhere costs four. The moves are stored so that the path can be walked
// back and its matches counted.
std::vector<uint32_t> align_counts(const std::vector<std::string>& script, const std::vector<bool>& heading,
                                   const std::vector<std::string>& transcript) {
  const size_t m = script.size();
  const size_t n = transcript.size();
  std::vector<uint32_t> times(m, 0);
  std::vector<uint32_t> a(m + 1, kUnreached);
  a[0] = 0;
  std::vector<uint32_t> bvals(m + 1);
  // One byte for every pair of heard word and script position, which is why count_times_read
  // limits the product before calling.
  std::vector<uint8_t> cells(n * (m + 1));
  std::vector<size_t> best(n);
  for (size_t r = 0; r < n; ++r) {
    size_t best_p = 0;
    for (size_t p = 1; p <= m; ++p) {
      if (a[p] < a[best_p]) best_p = p;
    }
    best[r] = best_p;
    // A jump starts from the cheapest position, so one value serves the whole row. It also
    // replaces the unreached costs in the first row, so later sums stay small.
    const uint64_t low_jump = static_cast<uint64_t>(a[best_p]) + kJumpCost;
    uint8_t* dir = &cells[r * (m + 1)];
    bvals[0] = a[0];
    dir[0] = kStay;
    if (low_jump < a[0]) {
      bvals[0] = static_cast<uint32_t>(low_jump);
      dir[0] = kJump;
    }
    for (size_t p = 1; p <= m; ++p) {
      uint64_t value = a[p];
      uint8_t d = kStay;
      uint64_t skip = static_cast<uint64_t>(bvals[p - 1]) + (is_heading(heading, p - 1) ? 0 : 1);
      // Strict comparisons favour staying, then skipping, then jumping. From the cheapest
      // position, passing over four words costs the same as a jump and stays a skip; five become a
      // jump. Going back is possible only by a jump.
      if (skip < value) {
        value = skip;
        d = kSkip;
      }
      if (low_jump < value) {
        value = low_jump;
        d = kJump;
      }
      bvals[p] = static_cast<uint32_t>(value);
      dir[p] = d;
    }
    const std::string& t = transcript[r];
    // All positions get the cost of an unmatched word first; the next loop then lowers those where
    // the word matches.
    for (size_t p = 0; p <= m; ++p) a[p] = bvals[p] + 1;
    for (size_t p = 1; p <= m; ++p) {
      if (t == script[p - 1] && bvals[p - 1] <= static_cast<uint64_t>(bvals[p]) + 1) {
        a[p] = bvals[p - 1];
        // The bit is added to the move already stored for p, because a path that ends here without
        // the match still needs it.
        dir[p] |= kMatchBit;
      }
    }
  }
  size_t pos = 0;
  for (size_t p = 1; p <= m; ++p) {
    if (a[p] < a[pos]) pos = p;
  }
  // Walks back from the cheapest end. Within a row the match is undone first and the move second,
  // the reverse of the order in which they were applied. A jump leads to the position saved for
  // that row.
  for (size_t r = n; r-- > 0;) {
    const uint8_t* dir = &cells[r * (m + 1)];
    if ((dir[pos] & kMatchBit) != 0 && pos > 0) {
      add_one(times[pos - 1]);
      --pos;
    }
    while (pos > 0 && (dir[pos] & 3) == kSkip) --pos;
    if ((dir[pos] & 3) == kJump) pos = best[r];
  }
  return times;
}

// Estimates the counts from the recorded marks alone, crediting each word between two marks once.
// Positions beyond the script are cut to its length.
std::vector<uint32_t> marks_counts(size_t m, const std::vector<RehearsalMark>& marks) {
  std::vector<uint32_t> times(m, 0);
  uint64_t prev_pos = 0;
  uint64_t prev_words = 0;
  for (const auto& mark : marks) {
    uint64_t a = std::min<uint64_t>(prev_pos, m);
    uint64_t b = std::min<uint64_t>(mark.position, m);
    uint64_t spoken = mark.words > prev_words ? mark.words - prev_words : 0;
    if (a != b) {
      uint64_t from;
      uint64_t back = b > spoken ? b - spoken : 0;
      // After a step back, only as many words as were spoken count, ending at the new position:
      // from 40 to 15 with 6 spoken credits words 9 to 14.
      if (b <= prev_pos) {
        from = back;
      } else if (b - a >= kJumpWords) {
        // A long advance is taken as a jump. From 10 to 40 with 12 words spoken, only words 28 to
        // 39 are credited; a shorter advance credits all words in between.
        from = std::max(a, back);
      } else {
        from = a;
      }
      for (uint64_t i = from; i < b; ++i) add_one(times[i]);
    }
    prev_pos = mark.position;
    prev_words = mark.words;
  }
  return times;
}

}  // namespace

ScriptWords script_words(std::string_view text) {
  ScriptWords words;
  for (auto piece : white_space_pieces(text)) {
    std::string normalized = normalize_word(piece);
    if (normalized.empty()) continue;
    words.raw.emplace_back(piece);
    words.normalized.push_back(std::move(normalized));
  }
  return words;
}

// Gives one flag for each word that script_words keeps, true when the line's first piece begins
// with '#'. The same words must be dropped in both functions, or the flags shift against the
// words.
std::vector<bool> next_script_word(std::string_view text) {
  std::vector<bool> flags;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto pieces = white_space_pieces(line);
    bool heading = !pieces.empty() && pieces.front().front() == '#';
    for (auto piece : pieces) {
      if (!normalize_word(piece).empty()) flags.push_back(heading);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return flags;
}

std::optional<std::vector<uint32_t>> count_times_read(const std::vector<std::string>& script,
                                                      const std::vector<bool>& heading,
                                                      const std::vector<std::string>& transcript,
                                                      const std::vector<RehearsalMark>& marks) {
  const uint64_t m = script.size();
  const uint64_t n = transcript.size();
  std::vector<uint32_t> times;
  // Dividing first detects a product that would overflow before it is compared with the limit.
  bool too_large = m + 1 != 0 && n > std::numeric_limits<uint64_t>::max() / (m + 1);
  if (too_large || n * (m + 1) >= kMaxAlignCells) {
    if (marks.empty()) return std::nullopt;
    times = marks_counts(script.size(), marks);
  } else {
    times = align_counts(script, heading, transcript);
  }

  // Heading words take the count of the text after them, the trailing ones that of the text before.
  std::optional<uint32_t> after;
  std::optional<size_t> last_text;
  // Going backwards, the count of the nearest following text word is at hand when a heading is
  // met. A script made up of headings alone keeps its counts as they are.
  for (size_t i = times.size(); i-- > 0;) {
    if (!is_heading(heading, i)) {
      after = times[i];
      if (!last_text) last_text = i;
    } else if (after) {
      times[i] = *after;
    }
  }
  if (last_text) {
    for (size_t i = *last_text + 1; i < times.size(); ++i) times[i] = times[*last_text];
  }

  // Fill dips of one or two words: a recogniser miss is not a skipped passage.
  for (size_t i = 0; i + 2 < times.size(); ++i) {
    // A dip is raised only to the lower of its neighbours: 3, 0, 1 becomes 3, 1, 1, and 2, 0, 1, 2
    // becomes 2, 2, 2, 2. A run of three unread words between read ones stays, so real gaps
    // survive.
    if (times[i + 1] < times[i] && times[i + 1] < times[i + 2]) {
      times[i + 1] = std::min(times[i], times[i + 2]);
    } else if (i + 3 < times.size()) {
      uint32_t lo = std::min(times[i], times[i + 3]);
      if (times[i + 1] < lo && times[i + 2] < lo) {
        times[i + 1] = lo;
        times[i + 2] = lo;
      }
    }
  }
  return times;
}

std::vector<CoachPart> find_parts(const std::vector<uint32_t>& times, const std::vector<bool>& heading,
                                  const std::vector<std::string>& raw_words, PartKind kind) {
  std::vector<CoachPart> parts;
  // One past the last word read; the unread words after it are left to find_unfinished.
  size_t reach = 0;
  for (size_t i = times.size(); i-- > 0;) {
    if (times[i] > 0) {
      reach = i + 1;
      break;
    }
  }
  auto belongs = [&](size_t i) { return kind == PartKind::kSkipped ? times[i] == 0 : times[i] >= 2; };
  size_t i = 0;
  while (i < reach && parts.size() < kPartsMax) {
    if (!belongs(i)) {
      ++i;
      continue;
    }
    size_t s = i, e = i;
    while (e < reach && belongs(e)) ++e;
    size_t first = s;
    while (first < e && is_heading(heading, first)) ++first;
    // The length is measured after leading headings are dropped, so a title does not help a short
    // run qualify.
    if (e - first >= kPartMinWords) {
      uint32_t most = *std::max_element(times.begin() + static_cast<ptrdiff_t>(first),
                                        times.begin() + static_cast<ptrdiff_t>(e));
      parts.push_back({first, e - first, most, excerpt_words(raw_words, first, e - first)});
    }
    i = e;
  }
  return parts;
}

std::optional<CoachPart> find_unfinished(const std::vector<uint32_t>& times, const std::vector<bool>& heading,
                                         const std::vector<std::string>& raw_words) {
  const size_t m = times.size();
  size_t u = 0;
  for (size_t i = m; i-- > 0;) {
    if (times[i] > 0) {
      u = i + 1;
      break;
    }
  }
  while (u < m && is_heading(heading, u)) ++u;
  size_t tail = m - u;
  // The tail must also be at least a tenth of the script: of 200 words, 19 are not reported and 20
  // are. If nothing was read, the tail starts at the first text word.
  if (tail >= kPartMinWords && tail * 10 >= m)
    return CoachPart{u, tail, 0, excerpt_words(raw_words, u, tail)};
  return std::nullopt;
}

std::string strip_emphasis(std::string_view word) {
  std::string out;
  for (char c : word) {
    if (c != '*') out += c;
  }
  return out;
}

std::string excerpt_words(const std::vector<std::string>& raw_words, size_t start, size_t count) {
  std::string out;
  // A start beyond the list leaves the loop without a turn and gives an empty excerpt.
  size_t end = std::min(start + std::min(count, kExcerptWords), raw_words.size());
  for (size_t i = start; i < end; ++i) {
    std::string w = strip_emphasis(raw_words[i]);
    size_t hashes = w.find_first_not_of('#');
    w = hashes == std::string::npos ? std::string() : w.substr(hashes);
    // A word made up only of marks such as "##" or "**" disappears, but still uses one of the
    // eight places.
    if (w.empty()) continue;
    if (!out.empty()) out += ' ';
    out += w;
  }
  // The ellipsis depends on the count asked for, not on how many words were found.
  if (count > kExcerptWords && !out.empty()) out += "\u2026";
  return out;
}

}  // namespace vq::app
