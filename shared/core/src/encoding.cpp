/*
 * Converts bytes to base64 text and back in the standard and URL alphabets, and hashes with
 * SHA-256. Both encoders run through encode and differ only in alphabet and padding. Both decoders
 * strip at most two '=' and hand the rest to decode_unpadded, so padding rules live in the callers
 * and alphabet and bit checks in one place. Refused text gives nullopt, while empty text decodes
 * to an empty vector.
 */
#include "vq/core/encoding.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "vq/base/random.h"

namespace vq {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const uint8_t> in, const char* alphabet, bool pad) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  // Unpadded output may end up shorter.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest == 1) {
    // Eight bits spread over two characters, the last four bits zero: 0x41 gives "QQ".
    uint32_t v = uint32_t(in[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

int value_of(char c, const char* alphabet) {
  // The bound of 64 keeps the alphabet's closing NUL out of the search, so a NUL in the text is
  // refused.
  for (int i = 0; i < 64; ++i) {
    if (alphabet[i] == c) return i;
  }
  return -1;
}

// Decodes unpadded text; rejects a length of 1 mod 4 and non-zero trailing bits (non-canonical).
std::optional<std::vector<uint8_t>> decode_unpadded(std::string_view text, const char* alphabet) {
  // A lone last character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value_of(c, alphabet);
    if (v < 0) return std::nullopt;
    // Old bits fall off the top of acc harmlessly, as at most the low 12 are still needed.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t((acc >> bits) & 0xff));
    }
  }
  // "QQ" leaves four zero bits and decodes to 0x41; "QR" leaves 0001 and is refused, so no two
  // texts give the same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::array<uint8_t, 32> sha256(std::string_view bytes) {
  std::array<uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

std::string base64_encode(std::span<const uint8_t> bytes) { return encode(bytes, kStandard, true); }
std::string base64_encode(std::string_view bytes) { return base64_encode(as_bytes(bytes)); }
std::string base64url_encode(std::span<const uint8_t> bytes) { return encode(bytes, kUrl, false); }
std::string base64url_encode(std::string_view bytes) { return base64url_encode(as_bytes(bytes)); }

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // A third '=' stays in the text and fails the alphabet lookup.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return decode_unpadded(text.substr(0, text.size() - padding), kStandard);
}

std::optional<std::vector<uint8_t>> base64url_decode(std::string_view text, bool allow_padding) {
  size_t padding = 0;
  while (allow_padding && padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
    ++padding;
  // Padding may be absent but not partial: "QQ" and "QQ==" pass, "QQ=" does not.
  if (padding > 0 && text.size() % 4 != 0) return std::nullopt;
  return decode_unpadded(text.substr(0, text.size() - padding), kUrl);
}

}  // namespace vq
