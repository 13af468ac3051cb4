/*
 * Splits UTF-8 text at white space, reduces words to a comparable form and scores how alike two
 * strings are. One template walks the text and hands each piece to a callback, so the word list,
 * the list of views and the count agree on where pieces lie. Only the word list normalises its
 * pieces, and it drops those left empty, so it can be shorter than the count.
 */
#include "vq/core/words.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "utf8_step.h"
#include "vq/core/documents_text.h"
#include "vq/core/text_rules.h"
#include "vq/core/utf8.h"

namespace vq {
namespace {

using detail::next_char;

// The accent folding table: 40 characters of U+00C0..U+00FC mapped to a plain vowel.
char folded_vowel(UChar32 c) {
  switch (c) {
    case 0xC0:
    case 0xC1:
    case 0xC2:
    case 0xC4:
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE4:
      return 'a';
    case 0xC8:
    case 0xC9:
    case 0xCA:
    case 0xCB:
    case 0xE8:
    case 0xE9:
    case 0xEA:
    case 0xEB:
      return 'e';
    case 0xCC:
    case 0xCD:
    case 0xCE:
    case 0xCF:
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF:
      return 'i';
    case 0xD2:
    case 0xD3:
    case 0xD4:
    case 0xD6:
    case 0xF2:
    case 0xF3:
    case 0xF4:
    case 0xF6:
      return 'o';
    case 0xD9:
    case 0xDA:
    case 0xDB:
    case 0xDC:
    case 0xF9:
    case 0xFA:
    case 0xFB:
    case 0xFC:
      return 'u';
    default:
      return 0;
  }
}

// `start` is npos between pieces, so a run of white space yields no empty piece. `at` keeps the
// offset from before next_char moves `i`, which leaves the white space itself out of the piece.
template <class OnPiece>
void for_each_piece(std::string_view text, OnPiece on_piece) {
  size_t i = 0;
  size_t start = std::string_view::npos;
  while (i < text.size()) {
    size_t at = i;
    UChar32 c = next_char(text, i);
    if (text::is_white_space(static_cast<char32_t>(c))) {
      if (start != std::string_view::npos) on_piece(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) on_piece(text.substr(start));
}

}  // namespace

// Folded vowels are lower case already, so only other characters go through u_tolower: "¡Está!"
// becomes "esta", while "ñ" is not in the table and stays. Text without letters or digits gives an
// empty string.
std::string normalize_word(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (size_t i = 0; i < word.size();) {
    UChar32 c = next_char(word, i);
    if (char vowel = folded_vowel(c)) {
      out += vowel;
    } else if (is_letter_or_digit(static_cast<char32_t>(c))) {
      append_utf8(out, static_cast<char32_t>(u_tolower(c)));
    }
  }
  return out;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  for_each_piece(text, [&](std::string_view piece) {
    std::string w = normalize_word(piece);
    if (!w.empty()) words.push_back(std::move(w));
  });
  return words;
}

bool is_letter_or_digit(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The views point into `text`, so they are valid only as long as its storage.
std::vector<std::string_view> white_space_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  for_each_piece(text, [&](std::string_view piece) { pieces.push_back(piece); });
  return pieces;
}

size_t count_pieces(std::string_view text) {
  size_t n = 0;
  for_each_piece(text, [&](std::string_view) { ++n; });
  return n;
}

// Edit distance over code points, scaled by the longer length: "casa" and "cosa" differ by 1 in 4,
// giving 0.75. Case and accents count as differences unless the caller normalises first.
float word_similarity(std::string_view a, std::string_view b) {
  const size_t n_a = count_chars(a);
  const size_t n_b = count_chars(b);
  const size_t m = std::max(n_a, n_b);
  if (m == 0) return 1.0f;
  // One row of counters over b, updated in place for each character of a.
  std::vector<uint32_t> row(n_b + 1);
  for (size_t j = 0; j <= n_b; ++j) row[j] = static_cast<uint32_t>(j);
  for (size_t i = 0; i < a.size();) {
    UChar32 ca = next_char(a, i);
    uint32_t diagonal = row[0];
    row[0] += 1;
    size_t j = 1;
    for (size_t k = 0; k < b.size(); ++j) {
      UChar32 cb = next_char(b, k);
      // row[j] still holds the previous row's value here; it is the next column's diagonal, so it
      // must be saved before the overwrite.
      uint32_t above = row[j];
      uint32_t substitute = diagonal + (ca == cb ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitute});
      diagonal = above;
    }
  }
  return 1.0f - static_cast<float>(row[n_b]) / static_cast<float>(m);
}

}  // namespace vq
