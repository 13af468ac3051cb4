#include "vq/core/utf8.h"

#include <unicode/utf8.h>

#include "utf8_step.h"

namespace vq {

uint32_t next_scalar(std::string_view text, size_t& i) {
  return static_cast<uint32_t>(detail::next_char(text, i));
}

char32_t next_scalar_checked(std::string_view text, size_t& i) {
  UChar32 c = 0;
  int32_t index = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), c);
  i = static_cast<size_t>(index);
  return c < 0 ? kIllFormedUtf8 : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  char buffer[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buffer), n, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  if (!error) out.append(buffer, static_cast<size_t>(n));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t at = i;
    if (next_scalar_checked(bytes, i) == kIllFormedUtf8) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(bytes.substr(at, i - at));
    }
  }
  return out;
}

}  // namespace vq
