#pragma once
// The text rules that replies of remote services and the page's texts are checked with: trimming of
// Unicode white space at both ends, lengths in Unicode scalar values, control characters. Pure; any
// thread.

#include <cstddef>
#include <string_view>

namespace vq::text {

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t c);
// `s` without White_Space characters at its start and end; nothing inside changes.
std::string_view trim(std::string_view s);
// The number of Unicode scalar values (an ill-formed byte counts as one).
size_t scalar_count(std::string_view s);
// Any character in U+0000..U+001F or U+007F..U+009F, except a line feed when `allow_line_feed`.
bool has_control(std::string_view s, bool allow_line_feed);

}  // namespace vq::text
