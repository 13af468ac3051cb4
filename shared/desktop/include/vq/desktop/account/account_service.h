#pragma once
// The account module's way to the account service and to the credential store: the stored
// entries (refresh token, device ids), every request with its headers and error mapping, the
// session tokens with their renewal, and the authenticated REST calls. All functions block the
// calling thread (run them on a worker or blocking pool, never on the window loop) and may run on
// several threads at once; none holds the state lock across a request or a store call.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "vq/core/strict_json.h"
#include "vq/desktop/account/account_error.h"
#include "vq/desktop/account/account_state.h"

namespace vq::account {

// ---- Credential-store entries ------------------------------------------------------------------

inline constexpr std::string_view kRefreshTokenEntry = "supabase-refresh-token";
inline constexpr std::string_view kCouldNotStoreSession = platform::kCouldNotStoreCredential;
inline constexpr std::string_view kCouldNotDeleteSession = platform::kCouldNotDeleteCredential;
// "device-id-{account id}".
std::string device_id_entry(std::string_view account_id);

enum class RefreshTokenLookup { kFound, kMissing, kUnavailable };
std::string_view refresh_token_lookup_name(RefreshTokenLookup lookup);  // "Found", "Missing", "Unavailable"

// Reads never ask to unlock a locked store: the account reads for renewals, checks and the start,
// which nobody waits on, and a locked store is "credential store unavailable" to them. Writes ask
// only for `kAllowed`: a sign-in or sign-out the user is there for.
// The value when it is present and not empty; none for a missing entry, an empty value or a failure.
std::optional<std::string> get_credential(AccountState& state, std::string_view name);
// The value (empty allowed) or none; "credential store unavailable" for a failure.
Result<std::optional<std::string>> get_credential_or_error(AccountState& state, std::string_view name);
// "credential store unavailable" when the store cannot be reached, else "could not store the session".
Result<void> set_credential(AccountState& state, std::string_view name, std::string_view value,
                            platform::UnlockPrompt prompt);
// Deleting a missing entry succeeds.
Result<void> delete_credential(AccountState& state, std::string_view name, platform::UnlockPrompt prompt);

struct RefreshTokenRead {
  RefreshTokenLookup lookup = RefreshTokenLookup::kMissing;
  std::string token;  // set for kFound
};
// Up to three reads, 800 ms apart; blocks the calling thread for the waits.
RefreshTokenRead read_refresh_token(AccountState& state);
RefreshTokenLookup refresh_token_lookup(AccountState& state);

// Deletes the stored refresh token (a failure is ignored), then resets the state to signed out and
// clears session_lost. Emits nothing. For a sign-out or deletion the user asked for: a locked store
// may prompt.
void forget_session(AccountState& state);

// ---- Requests ----------------------------------------------------------------------------------

// "{base}/{path}"; the path carries its own query and is sent as given.
std::string service_url(const AccountState& state, std::string_view path);

// The most of a reply body the account code reads, far above any answer of the service; a longer
// body counts as one that could not be read.
inline constexpr size_t kServiceReplyCap = 16 * 1024 * 1024;

// Adds "apikey" and sends. A 2xx reply is returned, with body_complete false when its body was cut
// off or longer than kServiceReplyCap; any other status becomes an AccountError by the reply's
// "message" (or, only without one, "error_code") member.
AccountResult<HttpResponse> send_backend_request(AccountState& state, HttpRequest request);
// The error a non-2xx reply maps to.
AccountError error_from_reply(uint16_t status, std::string_view body);

// ---- Session tokens ----------------------------------------------------------------------------

struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  uint64_t expires_in = 0;
  std::optional<std::string> email;
  std::optional<std::string> provider;
};

inline constexpr std::string_view kUnexpectedTokenResponse = "unexpected token response";

// Strict reading: unknown members skipped; repeats, wrong types, a negative or fractional
// "expires_in" and trailing text refuse the reply.
Result<TokenResponse> parse_token_response(std::string_view body);
// api status 0 ("server") for a body that is not a token response.
AccountResult<TokenResponse> read_token_response(const HttpResponse& reply);
// POST "auth/v1/token?grant_type={grant}" with `body`.
AccountResult<TokenResponse> request_token(AccountState& state, std::string_view grant,
                                           const nlohmann::ordered_json& body);
// Stores the refresh token, then the session. Fails with "unexpected token response" (no UUID
// "sub") or the credential store's text; on failure nothing changes.
Result<void> start_session(AccountState& state, const TokenResponse& response);
// A copy of an access token valid for more than 60 s, renewing it (once for all waiting callers)
// with the stored refresh token when needed.
AccountResult<std::string> valid_access_token(AccountState& state);
// Resets to signed out and marks the session lost, only when the session still holds `stale`.
void drop_lost_session(AccountState& state, const std::optional<std::string>& stale);

// ---- Authenticated REST --------------------------------------------------------------------------

// How a remote procedure's reply text is read: invalid UTF-8 sequences replaced by U+FFFD, or
// taken as they are, so that a reply holding one does not parse ("server").
enum class RpcReplyText { kRepairUtf8, kStrictUtf8 };

// POST "rest/v1/rpc/{name}"; an empty reply body is null. A body that could not be read whole is
// "network"; one that does not parse is "server".
AccountResult<json::Value> backend_rpc(AccountState& state, std::string_view name,
                                       const nlohmann::ordered_json& args,
                                       RpcReplyText reply_text = RpcReplyText::kRepairUtf8);
// GET "rest/v1/{path}".
AccountResult<json::Value> backend_select(AccountState& state, std::string_view path);
// POST "rest/v1/{table}" with "Prefer: return=minimal"; the reply body is not read.
AccountResult<void> backend_insert(AccountState& state, std::string_view table,
                                   const nlohmann::ordered_json& rows);

}  // namespace vq::account
