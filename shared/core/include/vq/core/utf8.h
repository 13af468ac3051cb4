#pragma once
// UTF-8 stepping, validation, encoding and repair for every layer above platform. Ill-formed input
// is cut into maximal subparts (the rule of ICU and of the WHATWG decoder): "\xE2\x82b" holds one
// ill-formed sequence, a surrogate "\xED\xA0\x80" three. Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vq {

// Returned by `next_scalar_checked` for an ill-formed sequence; never a scalar value.
inline constexpr char32_t kIllFormedUtf8 = 0xFFFFFFFF;

// Decodes the scalar value at `i` and advances `i` past it (U+FFFD for an ill-formed sequence).
uint32_t next_scalar(std::string_view text, size_t& i);
// The same, but an ill-formed sequence gives kIllFormedUtf8, so a real U+FFFD can be told apart.
char32_t next_scalar_checked(std::string_view text, size_t& i);
bool is_valid_utf8(std::string_view text);
// The ICU-only form of is_valid_utf8, which its fast path must match.
bool is_valid_utf8_icu_for_testing(std::string_view text);
// Appends the UTF-8 form of `c`; a surrogate or a value over U+10FFFF appends nothing.
void append_utf8(std::string& out, char32_t c);
// `bytes` with each ill-formed sequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vq
