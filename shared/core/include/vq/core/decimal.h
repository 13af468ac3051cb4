#pragma once
// Unsigned decimal numbers in protocol and system texts (HTTP lengths and ranges, sysfs values,
// version numbers). Whether a leading "+" is taken is the field's choice, so every caller names
// it. Pure; any thread.

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace vq {

// The value of a text of ASCII digits only (after one leading "+" when `allow_plus`); none for an
// empty text, any other character or a value that does not fit T.
template <std::unsigned_integral T>
std::optional<T> parse_decimal(std::string_view text, bool allow_plus) {
  if (allow_plus && text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace vq
