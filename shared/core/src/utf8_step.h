#pragma once
// Steps through UTF-8 text one scalar value at a time, and skips ASCII eight bytes at a time, for
// validation and for the text rules that count, trim and compare words. Pure; any thread.

#include <unicode/umachine.h>
#include <unicode/utf8.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vq::detail {

// Decodes the scalar value at `i` and moves `i` past it; ill-formed bytes become U+FFFD and
// advance by one.
inline UChar32 next_char(std::string_view s, size_t& i) {
  UChar32 c = 0;
  int32_t index = static_cast<int32_t>(i);
  U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), index, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(index);
  return c;
}

// Decodes the scalar value that ends at `i` and moves `i` to its start; ill-formed bytes become
// U+FFFD.
inline UChar32 prev_char(std::string_view s, size_t& i) {
  UChar32 c = 0;
  int32_t index = static_cast<int32_t>(i);
  U8_PREV_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), 0, index, c);
  i = static_cast<size_t>(index);
  return c;
}

inline constexpr uint64_t kHighBits = 0x8080808080808080ull;

// How many of eight bytes read as one little-endian word lead before the first one from 0x80 on.
inline size_t ascii_lead(uint64_t block) {
  const uint64_t high = block & kHighBits;
  return high == 0 ? 8 : static_cast<size_t>(std::countr_zero(high)) / 8;
}

// The length of the leading run of ASCII bytes, eight at a time.
inline size_t ascii_prefix(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t block = 0;
    std::memcpy(&block, text.data() + i, 8);
    if ((block & kHighBits) != 0) return i + ascii_lead(block);
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

// Decodes the scalar value at `i` and moves past it; negative for ill-formed bytes.
inline UChar32 strict_next(std::string_view text, size_t& i) {
  UChar32 c = 0;
  int32_t index = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), c);
  i = static_cast<size_t>(index);
  return c;
}

// The code point of a well-formed two-byte sequence at `i`, or -1.
inline UChar32 two_byte_at(std::string_view text, size_t i) {
  auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0xC2 || lead > 0xDF || i + 1 >= text.size()) return -1;
  auto trail = static_cast<unsigned char>(text[i + 1]);
  if ((trail & 0xC0) != 0x80) return -1;
  return static_cast<UChar32>((lead & 0x1F) << 6 | (trail & 0x3F));
}

}  // namespace vq::detail
