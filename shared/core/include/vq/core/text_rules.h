#pragma once
// The text rules that replies of remote services and the page's texts are checked with: trimming of
// Unicode white space at both ends and control characters (lengths are count_chars of
// documents_text.h). Pure; any thread.

#include <cstddef>
#include <string_view>

namespace vq::text {

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t c);
// `s` without White_Space characters at its start and end; nothing inside changes. A text of white
// space only trims to "". Ill-formed bytes are never white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Any character in U+0000..U+001F or U+007F..U+009F, except a line feed when `allow_line_feed`.
bool has_control(std::string_view s, bool allow_line_feed);

}  // namespace vq::text
