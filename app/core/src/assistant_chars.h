#pragma once
// Character stepping for the assistant's text functions: UTF-8 decoding that never fails (an
// ill-formed byte becomes U+FFFD and advances by one) and the letters-and-digits test. Pure.

#include <cstddef>
#include <string_view>

namespace vq::app::detail {

// Decodes the character at `i` and moves `i` past it.
char32_t next_code_point(std::string_view s, size_t& i);

// An ASCII letter or digit, or a character with the Unicode Alphabetic or Numeric property.
bool is_alphanumeric(char32_t c);

}  // namespace vq::app::detail
