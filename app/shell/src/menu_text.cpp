#include "menu_text.h"

namespace vq::app::detail {
namespace {

// Decodes one scalar value at `i` and advances past it; ill-formed bytes give -1 and advance by one.
int32_t decode(std::string_view s, size_t& i) {
  uint8_t b0 = static_cast<uint8_t>(s[i]);
  int extra = b0 < 0x80                    ? 0
              : (b0 >= 0xC2 && b0 <= 0xDF) ? 1
              : (b0 >= 0xE0 && b0 <= 0xEF) ? 2
              : (b0 >= 0xF0 && b0 <= 0xF4) ? 3
                                           : -1;
  if (extra < 0 || i + static_cast<size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) {
    if (extra != 0) {
      ++i;
      return -1;
    }
  }
  int32_t cp = extra == 0 ? b0 : b0 & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    uint8_t b = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr int32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += static_cast<size_t>(extra) + 1;
  return cp;
}

bool is_white_space(int32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_plain_text(std::string_view text, size_t max_chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    int32_t c = decode(text, i);
    if (c < 0 || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    if (++count > max_chars) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  size_t start = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    int32_t c = decode(text, i);
    if (c >= 0 && is_white_space(c)) continue;
    if (start == text.size()) start = at;
    end = i;
  }
  return start == text.size() ? std::string_view() : text.substr(start, end - start);
}

}  // namespace vq::app::detail
