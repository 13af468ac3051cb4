#pragma once
// Digests and text encodings over OpenSSL's libcrypto. Pure; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

std::array<uint8_t, 32> sha256(std::string_view bytes);
// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Standard alphabet with padding.
std::string base64_encode(std::span<const uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Accepts only canonical padded text of the standard alphabet; none otherwise.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

// URL-safe alphabet without padding (RFC 4648 section 5).
std::string base64url_encode(std::span<const uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
// Accepts unpadded URL-safe text, and padded text too when `allow_padding` (a JWT segment never
// is); none for any other character, a bad length or non-zero trailing bits.
std::optional<std::vector<uint8_t>> base64url_decode(std::string_view text, bool allow_padding = true);

}  // namespace vq
