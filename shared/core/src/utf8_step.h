#pragma once
// Steps through UTF-8 text one scalar value at a time for the text rules that count, trim and
// compare words. Pure; any thread.

#include <unicode/umachine.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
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

}  // namespace vq::detail
