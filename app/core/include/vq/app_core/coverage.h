#pragma once
// Script coverage of a rehearsal: how often each script word was read, from an alignment of the
// transcript against the script (or, when that is too large, from the timing marks), and the
// skipped, repeated and unfinished passages derived from it. Words of heading lines ("#") are not
// meant to be spoken: skipping them is free and passages never begin with them. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq/app_core/rehearsal_format.h"

namespace vq::app {

inline constexpr uint64_t kMaxAlignCells = 32'000'001;

// The script's words as written (for excerpts) and normalised (for matching), same indices; the
// normalised list equals split_words of the text.
struct ScriptWords {
  std::vector<std::string> raw;
  std::vector<std::string> normalized;
};
ScriptWords script_words(std::string_view script_text);

// One heading flag per script word (a piece of the text whose normalised form is not empty).
std::vector<bool> next_script_word(std::string_view script_text);

// One count per script word, or none when the alignment is too large and there are no marks.
std::optional<std::vector<uint32_t>> count_times_read(const std::vector<std::string>& script_words,
                                                      const std::vector<bool>& heading,
                                                      const std::vector<std::string>& transcript,
                                                      const std::vector<RehearsalMark>& marks);

enum class PartKind : uint8_t { kSkipped, kRepeated };

// At most 10 passages of at least 5 words, in script order.
std::vector<CoachPart> find_parts(const std::vector<uint32_t>& times_read, const std::vector<bool>& heading,
                                  const std::vector<std::string>& raw_words, PartKind kind);
std::optional<CoachPart> find_unfinished(const std::vector<uint32_t>& times_read,
                                         const std::vector<bool>& heading,
                                         const std::vector<std::string>& raw_words);

// The first at most 8 words from `start` without "*" and leading "#", joined by spaces, followed by
// "…" when `count` is over 8.
std::string excerpt_words(const std::vector<std::string>& raw_words, size_t start, size_t count);
std::string strip_emphasis(std::string_view word);

}  // namespace vq::app
