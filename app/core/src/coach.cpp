/*
 * Turns one stored rehearsal into a report on pace, script coverage and filler words, with
 * suggestions drawn from those results. analyse_rehearsal gathers the row, the script text and the
 * calibrated pace, and build_coach_report then works from that input alone. Its order matters: the
 * counts of how often each script word was read correct the filler counts, and the suggestions
 * read fields that must already be final. A script or calibrated pace that cannot be loaded
 * narrows the report instead of failing it, whereas an unreadable rehearsal row is returned as an
 * error.
 */
#include "vq/app_core/coach.h"

#include <algorithm>
#include <array>
#include <limits>

#include "vq/app_core/coverage.h"
#include "vq/app_core/prefs.h"
#include "vq/app_core/rehearsal_store.h"
#include "vq/core/words.h"

namespace vq::app {

namespace {

constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kStretchGapMs = 10'000;
constexpr uint64_t kStretchLengthMs = 20'000;
constexpr uint64_t kStretchMinMs = 10'000;
constexpr uint32_t kPaceAdviceSecs = 20;
// One more than the eight words excerpt_words shows, so a pace excerpt with any words ends in an
// ellipsis.
constexpr size_t kStretchExcerpt = 9;

constexpr std::array<std::string_view, 14> kFillerSounds = {"eh", "ehm", "em",  "m",  "mm",  "mmm", "hmm",
                                                            "ah", "um",  "umm", "uh", "uhm", "er",  "erm"};
constexpr std::array<std::string_view, 14> kFillerPhrases = {
    "e",    "o sea",    "este",   "bueno",     "pues",     "tipo",    "digamos",
    "like", "you know", "i mean", "basically", "actually", "kind of", "sort of"};

uint32_t cap32(uint64_t v) { return v > kU32Max ? kU32Max : static_cast<uint32_t>(v); }

uint64_t diff(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// (spoken × 60,000 + duration / 2) / duration, capped at 32 bits. Sums of 32-bit marks stay far
// below the 64-bit range; larger inputs could only come from a corrupted row and are capped.
uint32_t rounded_wpm(uint64_t spoken, uint64_t duration_ms) {
  if (duration_ms == 0) return 0;
  // Keeps spoken × 60,000 within half the 64-bit range, leaving the other half for the rounding
  // term. For example, 50 words in 21,000 ms give 3,010,500 / 21,000, which is 143.
  constexpr uint64_t kSpokenMax = (std::numeric_limits<uint64_t>::max() / 2) / 60'000;
  if (spoken > kSpokenMax || duration_ms > std::numeric_limits<uint64_t>::max() / 2) return kU32Max;
  return cap32((spoken * 60'000 + duration_ms / 2) / duration_ms);
}

// Only the space character separates. Two spaces in a row give an empty piece and empty text gives
// one empty piece, so the result has at least one element.
std::vector<std::string> split_at_spaces(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

struct Stretch {
  RehearsalMark first;
  RehearsalMark last;
};

// Cuts the marks into stretches of steady recording. A stretch closes at the first mark at least
// 20 s after its start, and a gap of more than 10 s ends it early; an early or final piece is kept
// only from 10 s up. Marks at 0, 8, 16, 24, 32 and 50 s give just 0–24: the piece 24–32 is too
// short, and 50 stands alone.
std::vector<Stretch> pace_stretches(const std::vector<RehearsalMark>& marks) {
  std::vector<Stretch> stretches;
  if (marks.size() < 2) return stretches;
  RehearsalMark start = marks[0];
  RehearsalMark prev = marks[0];
  for (size_t i = 1; i < marks.size(); ++i) {
    const RehearsalMark& cur = marks[i];
    if (diff(cur.ms, prev.ms) <= kStretchGapMs) {
      if (diff(cur.ms, start.ms) >= kStretchLengthMs) {
        stretches.push_back({start, cur});
        // The closing mark also opens the next stretch, so no time between the two is lost.
        start = cur;
      }
    } else {
      if (diff(prev.ms, start.ms) >= kStretchMinMs) stretches.push_back({start, prev});
      start = cur;
    }
    prev = cur;
  }
  if (diff(prev.ms, start.ms) >= kStretchMinMs) stretches.push_back({start, prev});
  return stretches;
}

}  // namespace

// Counts exact matches of the filler, word by word, and subtracts those that the script itself
// asked for. Without coverage a phrase that is not always counted gives nothing, because it may be
// ordinary speech. The two vectors in the coverage must have the same length, as both are read
// with the same index.
std::optional<FillerCount> count_filler(std::string_view filler, bool always_counted,
                                        const std::vector<std::string>& transcript,
                                        const std::optional<CoverageForFillers>& coverage) {
  std::vector<std::string> parts = split_at_spaces(filler);
  const size_t k = parts.size();
  auto equal_at = [&](const std::vector<std::string>& words, size_t i) {
    for (size_t j = 0; j < k; ++j) {
      if (words[i + j] != parts[j]) return false;
    }
    return true;
  };
  uint64_t occurrences = 0;
  if (transcript.size() >= k) {
    for (size_t i = 0; i + k <= transcript.size(); ++i) {
      if (equal_at(transcript, i)) ++occurrences;
    }
  }
  uint64_t count = 0;
  if (coverage) {
    const auto& script = *coverage->script_words;
    const auto& times = *coverage->times_read;
    uint64_t expected = 0;
    if (script.size() >= k) {
      for (size_t j = 0; j + k <= script.size(); ++j) {
        if (!equal_at(script, j)) continue;
        // A phrase was read as often as its least read word. If "you know" stands once in the
        // script with counts 2 and 3, two are expected, and five heard leave three as fillers.
        expected += *std::min_element(times.begin() + static_cast<ptrdiff_t>(j),
                                      times.begin() + static_cast<ptrdiff_t>(j + k));
      }
    }
    count = diff(occurrences, expected);
  } else if (always_counted) {
    count = occurrences;
  }
  if (count == 0) return std::nullopt;
  return FillerCount{std::string(filler), cap32(count)};
}

CoachReport build_coach_report(const CoachInput& input) {
  CoachReport report;
  report.duration_secs = input.duration_secs;
  report.script = input.script;

  const std::vector<std::string> transcript = split_at_spaces(input.text);
  const uint64_t n_words = transcript.size();
  report.words = n_words;
  const std::vector<RehearsalMark> marks = parse_marks(input.marks).value_or(std::vector<RehearsalMark>{});
  report.timed = !marks.empty();

  // A stored pace of zero counts as no calibration and gives way to the default.
  const bool calibrated = input.calibrated_wpm.value_or(0) != 0;
  const uint64_t pace = calibrated ? *input.calibrated_wpm : kDefaultWpm;
  // Whole-number division rounds both ends down: a pace of 150 gives a range of 127 to 172.
  report.target = {cap32(pace * 85 / 100), cap32(pace * 115 / 100), calibrated};

  const bool matched = input.script == ScriptStatus::kMatched && input.script_text.has_value();
  ScriptWords script;
  if (matched) script = script_words(*input.script_text);

  // Pace.
  std::vector<PaceSegment> segments;
  uint64_t sum_spoken = 0, sum_duration = 0;
  for (const Stretch& s : pace_stretches(marks)) {
    uint64_t duration = diff(s.last.ms, s.first.ms);
    uint64_t spoken = diff(s.last.words, s.first.words);
    sum_spoken += spoken;
    sum_duration += duration;
    PaceSegment seg;
    seg.wpm = rounded_wpm(spoken, duration);
    seg.start_secs = s.first.ms / 1000;
    seg.end_secs = s.last.ms / 1000;
    // The mark's position indexes the script and its word count indexes the transcript, so each
    // start must stay paired with its own list.
    seg.excerpt = matched ? excerpt_words(script.raw, s.first.position, kStretchExcerpt)
                          : excerpt_words(transcript, s.first.words, kStretchExcerpt);
    segments.push_back(std::move(seg));
  }
  if (!segments.empty()) {
    // Divides the totals rather than averaging the rates, so longer stretches weigh more: 20 words
    // in 20 s and 40 in 10 s give 120, not 150.
    report.average_wpm = rounded_wpm(sum_spoken, sum_duration);
    if (segments.size() >= 2) {
      size_t slow = 0, fast = 0;
      for (size_t i = 1; i < segments.size(); ++i) {
        // The strict comparisons keep the earliest stretch on a tie; when all rates are equal,
        // both results are the first one.
        if (segments[i].wpm < segments[slow].wpm) slow = i;
        if (segments[i].wpm > segments[fast].wpm) fast = i;
      }
      report.slowest = segments[slow];
      report.fastest = segments[fast];
    }
  } else {
    // With no usable stretch the whole recording is the base. A duration of zero then gives a rate
    // of zero, which the pace suggestions below treat as unknown.
    uint64_t d = std::min<uint64_t>(static_cast<uint64_t>(input.duration_secs) * 1000, kU32Max);
    report.average_wpm = rounded_wpm(std::min<uint64_t>(n_words, kU32Max), d);
  }

  // Coverage.
  std::optional<std::vector<uint32_t>> times;
  if (matched) {
    // These flags share their index with script.normalized, since both leave out words that
    // normalise to nothing.
    std::vector<bool> heading = next_script_word(*input.script_text);
    std::vector<std::string> heard;
    for (const auto& w : transcript) {
      std::string nw = normalize_word(w);
      if (!nw.empty()) heard.push_back(std::move(nw));
    }
    times = count_times_read(script.normalized, heading, heard, marks);
    if (times) {
      report.skipped = find_parts(*times, heading, script.raw, PartKind::kSkipped);
      report.repeated = find_parts(*times, heading, script.raw, PartKind::kRepeated);
      report.unfinished = find_unfinished(*times, heading, script.raw);
    }
  }
  report.fillers_partial = !times.has_value();

  // Fillers.
  std::optional<CoverageForFillers> coverage;
  // Holds pointers to local vectors, so neither may be changed or moved while the fillers are
  // counted.
  if (times) coverage = CoverageForFillers{&script.normalized, &*times};
  for (auto f : kFillerSounds) {
    if (auto c = count_filler(f, true, transcript, coverage)) report.fillers.push_back(std::move(*c));
  }
  for (auto f : kFillerPhrases) {
    if (auto c = count_filler(f, false, transcript, coverage)) report.fillers.push_back(std::move(*c));
  }
  // A stable sort keeps the list order on ties, sounds before phrases, so the word named in the
  // suggestion does not vary.
  std::stable_sort(report.fillers.begin(), report.fillers.end(),
                   [](const FillerCount& a, const FillerCount& b) { return a.count > b.count; });
  uint64_t total = 0;
  for (const auto& f : report.fillers) total += f.count;
  report.fillers_total = cap32(total);

  // Suggestions, in their fixed order.
  namespace s = suggestion;
  auto& out = report.suggestions;
  const uint32_t avg = report.average_wpm;
  const bool long_enough = input.duration_secs >= kPaceAdviceSecs;
  if (!report.skipped.empty()) out.emplace_back(s::Skipped{report.skipped.size()});
  if (report.unfinished) {
    const auto& u = *report.unfinished;
    // The share of the script before the unread tail: 75 words read up to a tail of 25 give 75.
    // The divisor cannot be zero, as a tail has at least five words.
    out.emplace_back(s::Unfinished{cap32(u.start * 100 / (u.start + u.words))});
  }
  if (long_enough && avg > report.target.high) {
    out.emplace_back(s::Fast{avg, report.target.high});
  } else if (long_enough && avg != 0 && avg < report.target.low) {
    out.emplace_back(s::Slow{avg, report.target.low});
  }
  // Tests for a factor of 1.5 without fractions: 180 against 120 compares 1,800 with 1,800 and
  // just qualifies.
  if (report.slowest && report.fastest &&
      static_cast<uint64_t>(report.fastest->wpm) * 10 >= static_cast<uint64_t>(report.slowest->wpm) * 15) {
    out.emplace_back(s::Uneven{report.slowest->start_secs, report.fastest->start_secs});
  }
  // The threshold is two fillers a minute, so three in 90 s are enough (180 against 180).
  if (!report.fillers.empty() && static_cast<uint64_t>(report.fillers_total) * 60 >=
                                     2 * static_cast<uint64_t>(std::max(input.duration_secs, 1u))) {
    out.emplace_back(s::Fillers{report.fillers[0].word, report.fillers[0].count, report.fillers_total});
  }
  if (!report.repeated.empty()) out.emplace_back(s::Repeated{report.repeated.size()});
  // Marks exist but gave fewer than two stretches, so there was nothing to compare.
  if (!report.slowest && !marks.empty()) out.emplace_back(s::Short{});
  if (long_enough && avg != 0 && report.target.low <= avg && avg <= report.target.high) {
    out.emplace_back(s::Steady{avg});
  }
  return report;
}

Result<CoachReport> analyse_rehearsal(sqlite3* db, std::string_view user_id, int64_t id,
                                      const ScriptTextLoader& load_script_text) {
  if (id < 1) return unexpected(ErrorCode::kInvalidInput, std::string(kInvalidId));
  VQ_TRY(auto row, read_rehearsal_row(db, user_id, id));

  CoachInput input;
  input.duration_secs = row.duration_secs;
  input.text = std::move(row.text);
  input.marks = std::move(row.marks);
  // Both the id and the hash are needed; without either, the script status keeps its initial
  // value.
  if (row.script_id && row.script_hash) {
    auto text =
        load_script_text ? load_script_text(*row.script_id) : Result<std::string>(Error("no script loader"));
    if (!text) {
      input.script = ScriptStatus::kMissing;
    } else if (script_hash(split_words(*text)) == *row.script_hash) {
      input.script = ScriptStatus::kMatched;
      input.script_text = std::move(text).value();
    } else {
      // The text is not passed on here: the marks' positions refer to the old wording and would
      // point at the wrong words.
      input.script = ScriptStatus::kChanged;
    }
  }
  // A failed profile read is not an error for the caller; the report then uses the default pace.
  auto wpm = active_profile(db, user_id);
  if (wpm) input.calibrated_wpm = *wpm;
  return build_coach_report(input);
}

}  // namespace vq::app
