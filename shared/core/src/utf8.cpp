/*
 * Decodes, validates, appends and repairs UTF-8 on top of ICU's macros. Both validators accept the
 * same text, but is_valid_utf8 calls the full decoder only where its ASCII and two-byte shortcuts
 * do not apply.
 */
#include "vq/core/utf8.h"

#include <unicode/utf8.h>

#include "utf8_step.h"

namespace vq {

using detail::ascii_prefix;
using detail::strict_next;
using detail::two_byte_at;

uint32_t next_scalar(std::string_view text, size_t& i) {
  return static_cast<uint32_t>(detail::next_char(text, i));
}

char32_t next_scalar_checked(std::string_view text, size_t& i) {
  UChar32 c = strict_next(text, i);
  return c < 0 ? kIllFormedUtf8 : static_cast<char32_t>(c);
}

bool is_valid_utf8_icu_for_testing(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (strict_next(text, i) < 0) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = ascii_prefix(text); i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      i += ascii_prefix(text.substr(i));
    } else if (two_byte_at(text, i) >= 0) {  // accented Latin letters, most of what is not ASCII
      i += 2;
    } else if (strict_next(text, i) < 0) {
      return false;
    }
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  char buffer[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buffer), n, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  // A surrogate or a value above U+10FFFF sets error and leaves out unchanged.
  if (!error) out.append(buffer, static_cast<size_t>(n));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t at = i;
    // A failed decode still advances, so the loop ends. The bytes E2 82 41 give one U+FFFD for the
    // cut-off sequence, then "A".
    if (next_scalar_checked(bytes, i) == kIllFormedUtf8) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(bytes.substr(at, i - at));
    }
  }
  return out;
}

}  // namespace vq
