#pragma once
// Word functions: script text and recognised speech pass through the same normalisation, so a
// script word and a heard word compare equal when they differ only in case, punctuation or the
// folded Latin accents. Pure and stateless; any thread may call them.

#include <string>
#include <string_view>
#include <vector>

namespace vq {

// Cuts `text` at runs of Unicode White_Space and keeps the non-empty normalised pieces in order.
std::vector<std::string> split_words(std::string_view text);

// Folds the accented vowels of U+00C0..U+00FC, lower-cases other letters and digits (simple case
// mapping) and drops everything else. May return an empty string.
std::string normalize_word(std::string_view word);

// 1 - Levenshtein distance / length of the longer word, in characters; 1.0 for two empty words.
float word_similarity(std::string_view a, std::string_view b);

// The maximal runs of characters that are not Unicode White_Space, in order (no normalisation).
std::vector<std::string_view> white_space_pieces(std::string_view text);
// Their number, without building them: "— !" holds 2.
size_t count_pieces(std::string_view text);

// A character with the Unicode Alphabetic property or of general category Nd, Nl or No.
bool is_letter_or_digit(char32_t c);

}  // namespace vq
