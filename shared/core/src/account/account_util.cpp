#include "vq/core/account/account_util.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include "vq/core/encoding.h"
#include "vq/core/http_client.h"

namespace vq::account {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int alphabet_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Unpadded base64url with canonical trailing bits; none for anything else.
std::optional<std::string> strict_base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = alphabet_index(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::string encode_base64url32(std::span<const uint8_t, 32> bytes) {
  std::string out;
  out.reserve(43);
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  return out;
}

std::array<uint8_t, 32> sha256_digest(std::string_view bytes) { return sha256(bytes); }

std::string pkce_challenge(std::string_view verifier) {
  auto digest = sha256_digest(verifier);
  return encode_base64url32(std::span<const uint8_t, 32>(digest));
}

std::string callback_url(std::string_view scheme, std::string_view state) {
  return std::string(scheme) + "://auth/callback?state=" + form_urlencode(state);
}

std::optional<std::string> jwt_claim(std::string_view token, std::string_view claim) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = token.substr(first + 1);
  std::string_view segment = rest.substr(0, rest.find('.'));
  auto payload = strict_base64url_decode(segment);
  if (!payload) return std::nullopt;
  auto value = nlohmann::json::parse(*payload, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(std::string(claim));
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> session_id_claim(std::string_view access_token) {
  auto claim = jwt_claim(access_token, "session_id");
  if (!claim || !is_uuid_text(*claim)) return std::nullopt;
  return claim;
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

bool is_token43(std::string_view text) {
  if (text.size() != 43) return false;
  for (char c : text)
    if (alphabet_index(c) < 0) return false;
  return true;
}

std::string clean_device_name(std::string_view raw) {
  // Decode to code points, dropping controls; invalid UTF-8 bytes are dropped too.
  std::vector<UChar32> cps;
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(raw.size());
  const auto* s = reinterpret_cast<const uint8_t*>(raw.data());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) continue;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    cps.push_back(c);
  }
  size_t begin = 0, end = cps.size();
  while (begin < end && u_isUWhiteSpace(cps[begin])) ++begin;
  while (end > begin && u_isUWhiteSpace(cps[end - 1])) --end;
  if (begin == end) return std::string(kDefaultDeviceName);
  std::string out;
  for (size_t k = begin; k < end; ++k) {
    char buf[4];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, cps[k], error);
    if (error) continue;
    if (out.size() + static_cast<size_t>(len) > 100) break;
    out.append(buf, static_cast<size_t>(len));
  }
  return out;
}

bool is_valid_email(std::string_view address) {
  auto at = address.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (address.size() > 254) return false;
  std::string_view domain = address.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.starts_with('.') || address.ends_with('.'))
    return false;
  if (domain.find('@') != std::string_view::npos) return false;
  for (char c : address)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

std::optional<Version> parse_version(std::string_view text) {
  text = text.substr(0, text.find_first_of("+-"));
  uint64_t parts[3];
  size_t count = 0;
  while (true) {
    auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (count == 3) return std::nullopt;
    auto v = parse_u64(part);
    if (!v) return std::nullopt;
    parts[count++] = *v;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (count != 3) return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

ReleaseStatus release_status(std::string_view running, std::string_view min_version,
                             std::span<const std::pair<std::string, std::string>> blocked) {
  auto current = parse_version(running);
  if (!current) return {};
  for (const auto& [version, reason] : blocked) {
    auto v = parse_version(version);
    if (v && *v == *current) return {ReleaseStatus::Kind::kBlocked, reason};
  }
  auto minimum = parse_version(min_version);
  if (minimum && *current < *minimum) return {ReleaseStatus::Kind::kBelowMinimum, std::string(min_version)};
  return {};
}

}  // namespace vq::account
