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
// The control characters: C0 (U+0000..U+001F), DEL and C1 (U+007F..U+009F). For single bytes of
// ASCII, ascii::is_control (vq/base/ascii.h).
constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
// Any control character, except a line feed when `allow_line_feed`. Ill-formed bytes are none.
bool has_control(std::string_view s, bool allow_line_feed);

}  // namespace vq::text
