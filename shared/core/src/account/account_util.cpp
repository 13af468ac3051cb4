/*
 * Turns text that arrives from outside (tokens, device names, e-mail addresses, version strings)
 * into checked values for account handling. The functions keep no state, so they can be called in
 * any order. A failed check comes back as an empty optional, false or a default value, depending
 * on the function. Session ids pass through the claim reader and then the UUID check, while the
 * release check reads each version with the same parser before comparing.
 */
#include "vq/core/account/account_util.h"

#include <nlohmann/json.hpp>

#include "vq/core/decimal.h"
#include "vq/core/documents_text.h"
#include "vq/core/encoding.h"
#include "vq/core/http_client.h"
#include "vq/core/text_rules.h"
#include "vq/core/utf8.h"

namespace vq::account {
namespace {

// Gives the base64url value of a character (A is 0, a is 26, 0 is 52), or -1 outside the alphabet.
// The padding sign '=' also gives -1.
int alphabet_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string pkce_challenge(std::string_view verifier) { return base64url_encode(sha256(verifier)); }

std::string callback_url(std::string_view scheme, std::string_view state) {
  // The state is encoded so that a '&' or '=' inside it cannot split the query.
  return std::string(scheme) + "://auth/callback?state=" + form_urlencode(state);
}

std::optional<std::string> jwt_claim(std::string_view token, std::string_view claim) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = token.substr(first + 1);
  // With no second dot, find gives npos and the segment runs to the end of the token.
  std::string_view segment = rest.substr(0, rest.find('.'));
  auto payload = base64url_decode(segment, false);
  if (!payload) return std::nullopt;
  // With exceptions off, malformed JSON gives a discarded value, which the object test below turns
  // into none.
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

// 43 characters is what 32 bytes take in base64url without padding: 256 bits at 6 bits each,
// rounded up.
bool is_token43(std::string_view text) {
  if (text.size() != 43) return false;
  for (char c : text)
    if (alphabet_index(c) < 0) return false;
  return true;
}

std::string clean_device_name(std::string_view raw) {
  // Controls and ill-formed UTF-8 are dropped before trimming.
  std::string kept;
  for (size_t i = 0; i < raw.size();) {
    const char32_t c = next_scalar_checked(raw, i);
    if (c == kIllFormedUtf8 || text::is_control(c)) continue;
    append_utf8(kept, c);
  }
  // Trimming comes after the filter because a dropped control can expose a space: "\x01 Phone" is
  // first " Phone", then "Phone".
  const std::string_view name = text::trim(kept);
  if (name.empty()) return std::string(kDefaultDeviceName);
  return std::string(prefix_chars(name, SIZE_MAX, 100));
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
  // Build and pre-release suffixes are cut first, so "1.2.3-rc.1" compares equal to "1.2.3".
  text = text.substr(0, text.find_first_of("+-"));
  uint64_t parts[3];
  size_t count = 0;
  while (true) {
    auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (count == 3) return std::nullopt;
    auto v = parse_decimal<uint64_t>(part, false);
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
  // A running version that cannot be parsed gets the default status, whatever the lists say.
  auto current = parse_version(running);
  if (!current) return {};
  // The blocked list is searched before the minimum, so a version that is both blocked and too old
  // reports the block and its reason. Entries that do not parse are passed over.
  for (const auto& [version, reason] : blocked) {
    auto v = parse_version(version);
    if (v && *v == *current) return {ReleaseStatus::Kind::kBlocked, reason};
  }
  auto minimum = parse_version(min_version);
  if (minimum && *current < *minimum) return {ReleaseStatus::Kind::kBelowMinimum, std::string(min_version)};
  return {};
}

}  // namespace vq::account
