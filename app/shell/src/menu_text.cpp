/*
 * Checks one scalar at a time and stops at the first failure. Length counts scalars, not bytes:
 * 120 two-byte letters pass by default, a 121st fails, and empty text passes.
 */
#include "menu_text.h"

#include "vq/core/text_rules.h"
#include "vq/core/utf8.h"

namespace vq::app::detail {

bool is_plain_text(std::string_view text, size_t max_chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = next_scalar_checked(text, i);
    if (c == kIllFormedUtf8 || text::is_control(c)) return false;
    if (++count > max_chars) return false;
  }
  return true;
}

}  // namespace vq::app::detail
