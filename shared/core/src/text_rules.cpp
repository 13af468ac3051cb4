/*
 * Trims white space and searches for control characters in UTF-8 text, decoding one scalar value
 * at a time from either end. Trimmed results are views into the caller's bytes and must not
 * outlive them. Ill-formed bytes decode to U+FFFD, which is not white space, so trimming stops
 * there.
 */
#include "vq/core/text_rules.h"

#include "utf8_step.h"

namespace vq::text {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    // The decoder moves a copy of the index, so the character that ends the loop stays in the
    // result.
    if (!is_white_space(static_cast<char32_t>(detail::next_char(s, next)))) break;
    start = next;
  }
  return s.substr(start);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t prev = end;
    if (!is_white_space(static_cast<char32_t>(detail::prev_char(s, prev)))) break;
    end = prev;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool has_control(std::string_view s, bool allow_line_feed) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<char32_t>(detail::next_char(s, i));
    if (c == 0x0A && allow_line_feed) continue;
    if (is_control(c)) return true;
  }
  return false;
}

}  // namespace vq::text
