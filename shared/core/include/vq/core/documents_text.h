#pragma once
// Unicode text helpers used by the document files and the script index: character counts,
// lower-casing for search and case folding for file names (trimming is text::trim of text_rules.h).
// Input is UTF-8; ill-formed bytes count as U+FFFD. ASCII is handled without ICU, which sees only the other
// code points; the answers are those of ICU for the whole text. Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vq/core/utf8.h"

namespace vq {

// Number of Unicode scalar values.
size_t count_chars(std::string_view text);
// The longest prefix of at most `max_chars` characters and `max_bytes` bytes, cut on a character
// boundary.
std::string_view prefix_chars(std::string_view text, size_t max_chars, size_t max_bytes = SIZE_MAX);
// Full Unicode lower-casing (root locale).
std::string lower_unicode(std::string_view text);
// Full Unicode case folding: two names that fold equal are the same name to the script index.
std::string fold_case(std::string_view text);
// Words of a script: pieces between Unicode white space that hold a letter or a digit.
size_t count_script_words(std::string_view text);

// The ICU-only forms of the functions above (and of text::trim), which the fast paths must match.
std::string_view trim_unicode_space_icu_for_testing(std::string_view text);
std::string lower_unicode_icu_for_testing(std::string_view text);
std::string fold_case_icu_for_testing(std::string_view text);
size_t count_script_words_icu_for_testing(std::string_view text);

}  // namespace vq
