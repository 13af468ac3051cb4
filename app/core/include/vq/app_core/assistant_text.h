#pragma once
// The writing assistant's text cutting: proposal units (words or lines, each with the white space
// after it), chunks of at most N units that end at paragraph breaks, the difference of an original
// and a proposed text as same and change segments, the parts a script is sent in per task, heading
// lines, the letters-and-digits core of a token and the guess of a text's language.
//
// White space is the Unicode White_Space set of vq/core/text_rules.h. Offsets and lengths are bytes of
// UTF-8; an ill-formed byte counts as one character that is neither white space nor a letter.
// Every function is pure and keeps nothing between calls; any thread.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vq/app_core/assistant_task.h"
#include "vq/base/result.h"

namespace vq::app {

inline constexpr size_t kProposalTextMaxBytes = 2'000'000;
inline constexpr size_t kProposalMaxUnits = 4000;
inline constexpr size_t kPartMaxUnits = 900;

// ---- Proposal units and diff ----

enum class ProposalUnit { kWord, kLine };

struct ProposalSegment {
  enum class Kind { kSame, kChange };
  Kind kind = Kind::kSame;
  std::string text;     // same: the shared stretch
  std::string removed;  // change: the original's stretch (may be empty)
  std::string added;    // change: what the proposed text has in its place (may be empty)
  bool operator==(const ProposalSegment&) const = default;
};
using ProposalSegments = std::vector<ProposalSegment>;

enum class ProposalError { kTextTooLarge, kTooLarge };
// "text_too_large", "too_large".
std::string_view proposal_error_code(ProposalError error);

// Words with the white space after them; white space at the very start is a unit of its own.
// The units concatenated give `text` back.
std::vector<std::string_view> split_word_units(std::string_view text);
// Lines with all the white space after them (line feeds, blank lines, the next indentation);
// white space at the very start is a unit of its own when it holds a line feed.
std::vector<std::string_view> split_line_units(std::string_view text);
// Owned chunks of at most `limit` (≥ 1) word units; every chunk but the last ends after a unit
// holding two line feeds or after exactly `limit` units. The chunks concatenated give `text` back.
std::vector<std::string> split_proposal_units(std::string_view text, size_t limit);

// Appends to the last segment when it has the same kind, else adds one.
void push_same(ProposalSegments& segments, std::string_view text);
void push_change(ProposalSegments& segments, std::string_view removed, std::string_view added);

// The longest-common-subsequence difference of two unit lists (units compared byte for byte); on a
// tie the proposed unit is taken first. Each list must have at most 65,535 units.
ProposalSegments diff_units(std::span<const std::string_view> original,
                            std::span<const std::string_view> proposed);

// The proposal of `proposed` against `original`: fails with kTextTooLarge when either text is over
// 2,000,000 bytes, with kTooLarge when either has over 4000 word units (in line mode too). Line
// mode pairs the lines in order when both texts have the same number of non-blank lines.
Result<ProposalSegments, ProposalError> diff_proposal(std::string_view original, std::string_view proposed,
                                                      ProposalUnit unit);

// [{"kind":"same","text":…} | {"kind":"change","removed":…,"added":…}, …].
nlohmann::ordered_json proposal_segments_json(const ProposalSegments& segments);

// ---- Text parts and language guess ----

// Line pieces (each with its line feed) of which the first is not blank after trimming its
// leading white space and begins with '#'.
bool is_heading_line(std::string_view line);

// The first piece opens the first section, every later heading line a new one.
std::vector<std::string> split_heading_sections(std::string_view text);

struct HeadingSplit {
  std::optional<std::string_view> heading;  // the first line piece (with its line feed) when a heading
  std::string_view rest;
};
HeadingSplit split_heading_line(std::string_view text);

// The parts the job sends, one request each; concatenated they give `text` back.
std::vector<std::string> split_task_parts(AssistantTask task, std::string_view text);

// Byte offsets of the first letter or digit and just after the last one; a token without any gives
// [0, size), an empty token [0, 0).
struct CoreSpan {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const CoreSpan&) const = default;
};
CoreSpan word_core_span(std::string_view token);

enum class Language { kSpanish, kEnglish };
// "Spanish", "English".
std::string_view language_name(Language language);

// Counts listed short words of the first 2000 white-space tokens; none on a tie.
std::optional<Language> guess_language(std::string_view text);

}  // namespace vq::app
