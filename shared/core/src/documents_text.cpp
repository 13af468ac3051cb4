#include "vq/core/documents_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "utf8_step.h"

namespace vq {
namespace {

using detail::next_char;
using detail::prev_char;

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_word_char(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

uint32_t next_scalar(std::string_view text, size_t& i) { return static_cast<uint32_t>(next_char(text, i)); }

bool is_unicode_space(uint32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    UChar32 c = 0;
    int32_t index = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), c);
    if (c < 0) return false;
    i = static_cast<size_t>(index);
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!u_isUWhiteSpace(next_char(text, next))) break;
    begin = next;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t prev = end;
    if (!u_isUWhiteSpace(prev_char(text, prev))) break;
    end = prev;
  }
  return text.substr(begin, end - begin);
}

size_t count_chars(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) next_char(text, i);
  return n;
}

std::string_view prefix_chars(std::string_view text, size_t max_chars, size_t max_bytes) {
  size_t i = 0;
  size_t n = 0;
  while (i < text.size() && n < max_chars) {
    size_t next = i;
    next_char(text, next);
    if (next > max_bytes) break;
    i = next;
    ++n;
  }
  return text.substr(0, i);
}

std::string lower_unicode(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string fold_case(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.foldCase();
  return to_utf8(u);
}

bool has_control_chars(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    UChar32 c = next_char(text, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

size_t count_script_words(std::string_view text) {
  size_t n = 0;
  bool in_piece = false;
  bool has_word_char = false;
  for (size_t i = 0; i < text.size();) {
    UChar32 c = next_char(text, i);
    if (u_isUWhiteSpace(c)) {
      if (in_piece && has_word_char) ++n;
      in_piece = false;
      has_word_char = false;
      continue;
    }
    in_piece = true;
    has_word_char = has_word_char || is_word_char(c);
  }
  if (in_piece && has_word_char) ++n;
  return n;
}

}  // namespace vq
