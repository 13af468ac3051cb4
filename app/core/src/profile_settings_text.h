#pragma once
// Text helpers of the profile and preference records: Unicode White_Space trimming (the 25 code
// points of the property, so no ICU is needed here) and scalar-value counting. Inputs are valid
// UTF-8 (they come from the JSON reader or from rows this store wrote); ill-formed bytes count as
// single characters and are never trimmed.

#include <cstdint>
#include <string_view>

namespace vq::app::detail {

// Decodes the scalar value at `i` and advances past it; an ill-formed byte gives 0xFFFD, 1 byte.
inline char32_t next_scalar(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t v = n == 1 ? c : c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  i += n;
  return v;
}

inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `text` without White_Space at either end.
inline std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!is_white_space(next_scalar(text, next))) break;
    begin = next;
  }
  size_t end = begin;
  size_t i = begin;
  while (i < text.size()) {
    bool space = is_white_space(next_scalar(text, i));
    if (!space) end = i;
  }
  return text.substr(begin, end - begin);
}

inline size_t count_scalars(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) next_scalar(text, i);
  return n;
}

}  // namespace vq::app::detail
