#pragma once
// Small pure routines the sign-in flows, the account check and the account commands share: PKCE
// texts, the callback address, token claims, identifier and address checks, the device name and
// the release policy verdict. No state, no locks, no network; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq::account {

// S256 challenge of a verifier (RFC 7636): base64url of SHA-256 of its ASCII bytes.
std::string pkce_challenge(std::string_view verifier);
// "{scheme}://auth/callback?state={state}".
std::string callback_url(std::string_view scheme, std::string_view state);

// A string claim of a JWT's payload, read without checking the signature; none for anything that
// is not a strictly encoded JSON object holding that claim as a string.
std::optional<std::string> jwt_claim(std::string_view token, std::string_view claim);
// The "session_id" claim when it is UUID text.
std::optional<std::string> session_id_claim(std::string_view access_token);

// 36 bytes, "-" at 8, 13, 18 and 23, hexadecimal digits of either case elsewhere.
bool is_uuid_text(std::string_view text);
// 43 bytes of the base64url alphabet.
bool is_token43(std::string_view text);

inline constexpr std::string_view kDefaultDeviceName = "Linux PC";
// Drops C0/C1 controls, trims Unicode white space, cuts to 100 bytes on a character boundary;
// "Linux PC" when nothing is left.
std::string clean_device_name(std::string_view raw);

// The address rules of the e-mailed sign-in (the caller trims and lower-cases first).
bool is_valid_email(std::string_view address);

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};
// "1.4.2", also with a "-…" or "+…" suffix; none for anything else.
std::optional<Version> parse_version(std::string_view text);

struct ReleaseStatus {
  enum class Kind { kOk, kBelowMinimum, kBlocked };
  Kind kind = Kind::kOk;
  std::string text;  // the minimum version text, or the blocked entry's reason
  bool operator==(const ReleaseStatus&) const = default;
};

// Blocked wins over below the minimum; a running version that does not parse is never restricted.
ReleaseStatus release_status(std::string_view running, std::string_view min_version,
                             std::span<const std::pair<std::string, std::string>> blocked);

}  // namespace vq::account
