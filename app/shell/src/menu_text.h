#pragma once
// Checks for texts that reach native menus and notifications.

#include <cstdint>
#include <string_view>

namespace vq::app::detail {

// At most `max_chars` Unicode scalar values and no character in U+0000..U+001F or U+007F..U+009F.
// Ill-formed UTF-8 fails too.
bool is_plain_text(std::string_view text, size_t max_chars = 120);

}  // namespace vq::app::detail
