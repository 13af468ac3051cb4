/*
 * Keeps the session usable and carries the account's requests to the backend. valid_access_token
 * returns the token in memory or renews it with the stored refresh token, and backend_rpc,
 * backend_select and backend_insert obtain their token from it before send_backend_request sends
 * the call and turns failing statuses into AccountError. refresh_lock admits one renewal at a
 * time, session_store_lock joins a check to the credential change that depends on it, and
 * state.lock guards the fields in memory. Where they nest they are taken in that order, and
 * changing it risks a deadlock.
 */
#include "vq/desktop/account/account_service.h"

#include <array>
#include <span>

#include "vq/base/diag.h"
#include "vq/base/json_text.h"
#include "vq/core/account/account_record.h"
#include "vq/core/utf8.h"

namespace vq::account {
namespace {

using json::Kind;
using json::Value;

// Tokens are renewed early so that they do not expire on the way to the service: one with 61
// seconds left is still used, one with 60 is not.
constexpr auto kRenewalMargin = std::chrono::seconds(60);
constexpr auto kCredentialRetryWait = std::chrono::milliseconds(800);

// now + seconds, bounded so that a huge lifetime cannot overflow the clock's range.
Instant expiry_after(Instant now, uint64_t seconds) {
  // The cap is 3,153,600,000 seconds. A lifetime of 3600 is below it and is added unchanged.
  constexpr uint64_t kMaxSeconds = 100ull * 365 * 24 * 3600;
  return now + std::chrono::seconds(std::min(seconds, kMaxSeconds));
}

bool token_fresh(const AccountFields& f, Instant now) {
  return f.session && f.session->expires_at > now + kRenewalMargin;
}

// Walks an object by exact member names, refusing repeats; unknown names are skipped.
Result<void> walk(const Value& v, std::span<const std::string_view> names,
                  const std::function<Result<void>(size_t, const Value&)>& on_field,
                  std::vector<bool>& seen) {
  if (!v.is_object()) return unexpected(ErrorCode::kInvalidInput, "not an object");
  return walk_named_members(v, names, seen, on_field);
}

Result<std::optional<std::string>> opt_string(const Value& v) {
  return json::read_optional(v, json::read_string);
}

}  // namespace

// ---- Credential-store entries ------------------------------------------------------------------

std::string device_id_entry(std::string_view account_id) { return "device-id-" + std::string(account_id); }

std::string_view refresh_token_lookup_name(RefreshTokenLookup lookup) {
  switch (lookup) {
    case RefreshTokenLookup::kFound:
      return "Found";
    case RefreshTokenLookup::kMissing:
      return "Missing";
    case RefreshTokenLookup::kUnavailable:
      break;
  }
  return "Unavailable";
}

// Store failures, missing entries and empty values all become nullopt. Where an unreadable store
// must not pass for a missing entry, get_credential_or_error is the one to use.
std::optional<std::string> get_credential(AccountState& state, std::string_view name) {
  auto value = state.store().get(name, platform::UnlockPrompt::kNever);
  if (!value || !value->has_value() || (*value)->empty()) return std::nullopt;
  return **value;
}

// An error means the store gave no answer; a success without a value means there is no such entry.
// An empty value is passed on as it is, so callers have to test for it.
Result<std::optional<std::string>> get_credential_or_error(AccountState& state, std::string_view name) {
  auto value = state.store().get(name, platform::UnlockPrompt::kNever);
  if (!value) return unexpected(ErrorCode::kUnavailable, std::string(platform::kCredentialStoreUnavailable));
  return std::move(value).value();
}

Result<void> set_credential(AccountState& state, std::string_view name, std::string_view value,
                            platform::UnlockPrompt prompt) {
  auto r = state.store().set(name, value, prompt);
  if (r) return ok();
  // Only kUnavailable keeps its meaning; any other failure is reported as kIo with a fixed text,
  // so the store's own message does not reach the caller.
  if (r.error().code == ErrorCode::kUnavailable)
    return unexpected(ErrorCode::kUnavailable, std::string(platform::kCredentialStoreUnavailable));
  return unexpected(ErrorCode::kIo, std::string(kCouldNotStoreSession));
}

Result<void> delete_credential(AccountState& state, std::string_view name, platform::UnlockPrompt prompt) {
  auto r = state.store().remove(name, prompt);
  if (r) return ok();
  if (r.error().code == ErrorCode::kUnavailable)
    return unexpected(ErrorCode::kUnavailable, std::string(platform::kCredentialStoreUnavailable));
  return unexpected(ErrorCode::kIo, std::string(kCouldNotDeleteSession));
}

// Retries only when the store fails: up to three reads with two waits of 800 ms, so 1.6 seconds of
// waiting at most. A missing or empty entry is a definite answer and returns at once. The
// distinction matters to valid_access_token, which drops the session on kMissing but keeps it on
// kUnavailable.
RefreshTokenRead read_refresh_token(AccountState& state) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto value = get_credential_or_error(state, kRefreshTokenEntry);
    if (value) {
      if (value->has_value() && !(*value)->empty()) return {RefreshTokenLookup::kFound, **value};
      return {RefreshTokenLookup::kMissing, {}};
    }
    if (attempt < 3) state.hooks().sleep(kCredentialRetryWait);
  }
  return {RefreshTokenLookup::kUnavailable, {}};
}

RefreshTokenLookup refresh_token_lookup(AccountState& state) { return read_refresh_token(state).lookup; }

namespace {

// The caller holds the session-store lock.
void forget_stored_session(AccountState& state, platform::UnlockPrompt prompt) {
  (void)delete_credential(state, kRefreshTokenEntry, prompt);
  // The result of the removal is ignored on purpose: the session in memory ends even if the store
  // could not delete its entry.
  auto f = state.lock();
  f->reset_to_signed_out();
  f->session_lost = false;
}

}  // namespace

// Takes the session-store lock itself, so code that already holds it must call
// forget_stored_session instead.
void forget_session(AccountState& state) {
  std::lock_guard store(state.session_store_lock());
  forget_stored_session(state, platform::UnlockPrompt::kAllowed);
}

// ---- Requests ----------------------------------------------------------------------------------

std::string service_url(const AccountState& state, std::string_view path) {
  return state.config().base_url + "/" + std::string(path);
}

// A recognised code in the body outranks the status: a 401 whose message is device_revoked becomes
// kDeviceRevoked, not unauthorized. A body that does not parse or holds another text leaves the
// decision to the status.
AccountError error_from_reply(uint16_t status, std::string_view body) {
  auto parsed = json::parse(utf8_lossy(body));
  if (parsed && parsed->is_object()) {
    const Value* taken = parsed->find("message");
    // error_code is consulted only when there is no message member at all.
    if (taken == nullptr) taken = parsed->find("error_code");
    if (taken != nullptr && taken->is_string()) {
      if (taken->string_value() == "device_revoked")
        return AccountError::api_error(AccountError::Api::kDeviceRevoked, status);
      if (taken->string_value() == "reauth_required")
        return AccountError::api_error(AccountError::Api::kReauthRequired, status);
    }
  }
  if (status == 401) return AccountError::unauthorized();
  return AccountError::api_error(AccountError::Api::kStatus, status);
}

AccountResult<HttpResponse> send_backend_request(AccountState& state, HttpRequest request) {
  request.headers.emplace_back("apikey", state.config().publishable_key);
  // A reply whose body was cut off or ran over the bound still has its status: a failing status
  // keeps its meaning (the body then counts as unreadable) and a success body is judged by the
  // caller that reads it.
  request.keep_incomplete_body = true;
  CappedBody read = read_body_capped(state.client(), std::move(request), kServiceReplyCap);
  // Without a status there is nothing to judge, so this counts as a network failure.
  if (read.status == 0) return AccountError::network();
  HttpResponse reply;
  reply.status = read.status;
  reply.body_complete = read.outcome == BodyOutcome::kBytes;
  reply.body.assign(read.bytes.begin(), read.bytes.end());
  // A 2xx reply is returned even if its body is incomplete, so callers that read the body must
  // test body_complete first.
  if (reply.status >= 200 && reply.status <= 299) return reply;
  return error_from_reply(reply.status,
                          reply.body_complete ? std::string_view(reply.body) : std::string_view());
}

// ---- Session tokens ----------------------------------------------------------------------------

Result<TokenResponse> parse_token_response(std::string_view body) {
  VQ_TRY(Value root, json::parse(body));
  // The callback receives an index into this array, so the order is tied to the switch below. The
  // first three names are required, which the loop at the end relies on.
  static constexpr std::array<std::string_view, 4> kTop{"access_token", "refresh_token", "expires_in",
                                                        "user"};
  static constexpr std::array<std::string_view, 2> kUser{"email", "app_metadata"};
  static constexpr std::array<std::string_view, 1> kMeta{"provider"};
  TokenResponse t;
  // Each object level has its own record of seen names, so a name is a repeat only within its own
  // object.
  std::vector<bool> seen;
  VQ_TRY_VOID(walk(
      root, kTop,
      [&](size_t i, const Value& m) -> Result<void> {
        switch (i) {
          case 0: {
            VQ_TRY(t.access_token, json::read_string(m));
            return ok();
          }
          case 1: {
            VQ_TRY(t.refresh_token, json::read_string(m));
            return ok();
          }
          case 2: {
            // The lifetime must be an unsigned integer; a number sent as a string is refused.
            if (m.kind() != Kind::kUint) return json::invalid_type(m, "u64");
            t.expires_in = m.uint_value();
            return ok();
          }
          default:
            break;
        }
        // Only user reaches this point. A null user is treated like an absent one and leaves email
        // and provider unset.
        if (m.is_null()) return ok();
        std::vector<bool> user_seen;
        return walk(
            m, kUser,
            [&](size_t k, const Value& um) -> Result<void> {
              if (k == 0) {
                VQ_TRY(t.email, opt_string(um));
                return ok();
              }
              if (um.is_null()) return ok();
              std::vector<bool> meta_seen;
              return walk(
                  um, kMeta,
                  [&](size_t, const Value& pm) -> Result<void> {
                    VQ_TRY(t.provider, opt_string(pm));
                    return ok();
                  },
                  meta_seen);
            },
            user_seen);
      },
      seen));
  // Stops before index 3, because user is optional.
  for (size_t i = 0; i < 3; ++i)
    if (!seen[i]) return json::missing_field(kTop[i]);
  return t;
}

// A cut-off body and a malformed one both become a server error; the parser's own message is
// dropped.
AccountResult<TokenResponse> read_token_response(const HttpResponse& reply) {
  if (!reply.body_complete) return AccountError::server();
  auto parsed = parse_token_response(reply.body);
  if (!parsed) return AccountError::server();
  return std::move(parsed).value();
}

AccountResult<TokenResponse> request_token(AccountState& state, std::string_view grant,
                                           const nlohmann::ordered_json& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = service_url(state, "auth/v1/token?grant_type=" + std::string(grant));
  request.headers.emplace_back("content-type", "application/json");
  request.body = compact_json(body);
  // Sent directly and not through authorized, which would call valid_access_token again while a
  // renewal already holds refresh_lock.
  auto reply = send_backend_request(state, std::move(request));
  if (!reply) return reply.error();
  return read_token_response(*reply);
}

namespace {

// The session a renewal started from: it may store its result only while this is still current.
struct RenewalBase {
  uint64_t generation = 0;
  std::optional<std::string> access_token;

  // Both the generation and the session must match. A renewal begun with token A is out of date
  // once memory holds token B or no session; one begun without a session stays current only while
  // there is still none.
  bool current(const AccountFields& f) const {
    if (f.generation != generation) return false;
    return f.session ? access_token && f.session->access_token == *access_token : !access_token;
  }
};

// Writes the refresh token to the store first and changes memory only if that worked, so a failed
// write leaves the old session in place. A null base marks a new sign-in, which has no earlier
// session to compare with.
Result<void> store_session(AccountState& state, const TokenResponse& response, const RenewalBase* base) {
  // The account id is taken from the token's sub claim. It must be UUID text because it later
  // becomes part of request filters and credential entry names.
  auto sub = jwt_claim(response.access_token, "sub");
  if (!sub || !is_uuid_text(*sub))
    return unexpected(ErrorCode::kInvalidInput, std::string(kUnexpectedTokenResponse));
  // A renewal that lost to a sign-in or a sign-out writes nothing: with the check and the write in
  // one step, the stored refresh token never belongs to another account than the one in memory.
  std::lock_guard store(state.session_store_lock());
  if (base != nullptr && !base->current(*state.lock()))
    return unexpected(ErrorCode::kCancelled, "session ended during renewal");
  // A renewal runs in the background; a sign-in is the user's own.
  const auto prompt = base == nullptr ? platform::UnlockPrompt::kAllowed : platform::UnlockPrompt::kNever;
  VQ_TRY_VOID(set_credential(state, kRefreshTokenEntry, response.refresh_token, prompt));
  auto f = state.lock();
  std::optional<AccountSession> previous = std::move(f->session);
  AccountSession s;
  s.access_token = response.access_token;
  s.account_id = *sub;
  // A reply may leave out the user's details. Values it lacks are taken from the session being
  // replaced, so a renewal does not erase the email or provider.
  s.email = response.email ? response.email : (previous ? previous->email : std::nullopt);
  s.provider = response.provider ? response.provider : (previous ? previous->provider : std::nullopt);
  s.expires_at = expiry_after(state.now(), response.expires_in);
  f->session = std::move(s);
  return ok();
}

// The service replaces the refresh token with every renewal, so one whose successor cannot be
// stored signs the user out. Writing the stored token back first finds a store that cannot take a
// write (a full disk) while the stored token still counts.
Result<void> store_can_keep_renewal(AccountState& state, const RenewalBase& base, std::string_view token) {
  std::lock_guard store(state.session_store_lock());
  // Checked under the same lock as the write, so the old token cannot overwrite one that a sign-in
  // has just stored.
  if (!base.current(*state.lock())) return unexpected(ErrorCode::kCancelled, "session ended during renewal");
  return set_credential(state, kRefreshTokenEntry, token, platform::UnlockPrompt::kNever);
}

// Forgets the session a refused renewal began from, in one step with the check that it is still
// the current one and still holds the token that was refused: a sign-in that stored its session
// meanwhile keeps it. False when the session was replaced.
bool forget_refused_session(AccountState& state, const RenewalBase& base, std::string_view token) {
  std::lock_guard store(state.session_store_lock());
  auto stored_now = get_credential_or_error(state, kRefreshTokenEntry);
  // An entry that has gone counts as a different token. If the store cannot be read, the
  // comparison in memory decides alone.
  if (stored_now && stored_now->value_or("") != token) return false;
  if (!base.current(*state.lock())) return false;
  // The session-store lock is already held, so forget_session would block on it here. Renewals run
  // without user action, hence no unlock prompt.
  forget_stored_session(state, platform::UnlockPrompt::kNever);
  return true;
}

}  // namespace

// The sign-in form of store_session: it replaces whatever session is current and may prompt to
// unlock the store.
Result<void> start_session(AccountState& state, const TokenResponse& response) {
  return store_session(state, response, nullptr);
}

// stale is the access token the caller saw before it found the store empty. If memory holds
// another one by now, a newer session has begun and must stay; with no stale token nothing
// happens.
void drop_lost_session(AccountState& state, const std::optional<std::string>& stale) {
  bool dropped = false;
  {
    auto f = state.lock();
    if (f->session && stale && f->session->access_token == *stale) {
      f->reset_to_signed_out();
      f->session_lost = true;
      dropped = true;
    }
  }
  if (!dropped) return;
  diag::log("account", "signed out: session missing from the credential store");
  // Called after the lock is released, so a listener that reads the state does not block on it.
  state.notify_status();
}

// A fresh token is returned after one short lock. Otherwise the caller waits its turn on
// refresh_lock and renews in steps: read the stored token, prove the store writable, ask the
// service, confirm the session is still the same, store the result. It must not be called while
// holding state.lock or the session-store lock, as it takes both.
AccountResult<std::string> valid_access_token(AccountState& state) {
  {
    auto f = state.lock();
    if (token_fresh(*f, state.now())) return f->session->access_token;
  }
  std::lock_guard refresh(state.refresh_lock());
  RenewalBase base;
  {
    auto f = state.lock();
    // Looks again after the wait: another caller may have renewed meanwhile, and a second renewal
    // would replace the refresh token for nothing.
    if (token_fresh(*f, state.now())) return f->session->access_token;
    // With no session in memory base keeps no token, and a refresh token found in the store can
    // still start one.
    if (f->session) base.access_token = f->session->access_token;
    base.generation = f->generation;
  }
  RefreshTokenRead stored = read_refresh_token(state);
  // An unreadable store says nothing about the token, so the session stays and a later call can
  // try again. Only a definite absence signs the user out.
  if (stored.lookup == RefreshTokenLookup::kUnavailable) return AccountError::credential_store();
  if (stored.lookup == RefreshTokenLookup::kMissing) {
    drop_lost_session(state, base.access_token);
    return AccountError::unauthorized();
  }
  if (auto writable = store_can_keep_renewal(state, base, stored.token); !writable) {
    // kCancelled means that the session changed, not that the store failed, so the two get
    // different errors.
    if (writable.error().code == ErrorCode::kCancelled) return AccountError::unauthorized();
    return AccountError::credential_store();
  }
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["refresh_token"] = stored.token;
  auto renewed = request_token(state, "refresh_token", body);
  if (!renewed) {
    const AccountError& e = renewed.error();
    // A network failure or a status such as 500 does not end the session: the code runs on and
    // returns that error with the stored token still in place. The same path is taken when
    // forget_refused_session finds that the session was replaced.
    if (e.kind == AccountError::Kind::kApi && (e.status == 400 || e.status == 401 || e.status == 403) &&
        forget_refused_session(state, base, stored.token)) {
      state.notify_status();
      return AccountError::unauthorized();
    }
  }

  // A renewal that ends after a sign-out or a new sign-in neither stores nor forgets anything: the
  // state and the stored refresh token now belong to someone else.
  auto superseded = [&]() -> std::optional<AccountResult<std::string>> {
    auto f = state.lock();
    // An empty result means the session is still the one that was renewed. Otherwise the caller
    // gets the newer session's token if that is fresh, and unauthorized if not.
    if (base.current(*f)) return std::nullopt;
    if (token_fresh(*f, state.now())) return AccountResult<std::string>(f->session->access_token);
    return AccountResult<std::string>(AccountError::unauthorized());
  };
  auto stored_now = get_credential_or_error(state, kRefreshTokenEntry);
  // A store that cannot be read now is not taken as a replaced token; an entry that has
  // disappeared is.
  bool token_replaced = stored_now && stored_now->value_or("") != stored.token;
  // Tested before token_replaced, so that a sign-in completed during the renewal yields its fresh
  // token instead of an error.
  if (auto other = superseded()) return *other;
  if (token_replaced) return AccountError::unauthorized();

  if (!renewed) return renewed.error();
  std::string token = renewed->access_token;
  // A sign-in or sign-out can still slip in after the checks above, so store_session repeats the
  // test on base under the session-store lock.
  auto started = store_session(state, *renewed, &base);
  if (!started) {
    if (started.error().code == ErrorCode::kCancelled) return AccountError::unauthorized();
    return AccountError::server();
  }
  return token;
}

// ---- Authenticated REST --------------------------------------------------------------------------

namespace {

// The shared path of the three helpers below. Without a body there is no content type either, as
// in a GET. The path goes into the URL as it stands, so callers must have made it fit for one.
AccountResult<HttpResponse> authorized(AccountState& state, std::string method, std::string path,
                                       std::optional<std::string> body, bool prefer_minimal) {
  auto token = valid_access_token(state);
  if (!token) return token.error();
  HttpRequest request;
  request.method = std::move(method);
  request.url = service_url(state, path);
  request.headers.emplace_back("authorization", "Bearer " + *token);
  if (body) request.headers.emplace_back("content-type", "application/json");
  if (prefer_minimal) request.headers.emplace_back("Prefer", "return=minimal");
  request.body = std::move(body);
  return send_backend_request(state, std::move(request));
}

}  // namespace

AccountResult<Value> backend_rpc(AccountState& state, std::string_view name,
                                 const nlohmann::ordered_json& args, RpcReplyText reply_text) {
  auto reply = authorized(state, "POST", "rest/v1/rpc/" + std::string(name), compact_json(args), false);
  if (!reply) return reply.error();
  // A success status with a cut-off body counts as a network failure, so a partial result is not
  // read as a complete one.
  if (!reply->body_complete) return AccountError::network();
  // JSON text is UTF-8: read strictly, a reply with an invalid sequence does not parse.
  std::string text =
      reply_text == RpcReplyText::kRepairUtf8 ? utf8_lossy(reply->body) : std::move(reply->body);
  // A procedure that returns nothing sends no text; this makes it a null value instead of a parse
  // error.
  if (text.empty()) return Value::null();
  auto value = json::parse(text);
  if (!value) return AccountError::server();
  return std::move(value).value();
}

AccountResult<Value> backend_select(AccountState& state, std::string_view path) {
  auto reply = authorized(state, "GET", "rest/v1/" + std::string(path), std::nullopt, false);
  if (!reply) return reply.error();
  // A body cut off in transit is no answer at all, whatever its status said.
  if (!reply->body_complete) return AccountError::network();
  // There is no exception for empty text as in backend_rpc: a select must answer with JSON, and
  // anything else is a server error.
  auto value = json::parse(reply->body);
  if (!value) return AccountError::server();
  return std::move(value).value();
}

// Success rests on the status alone. The request asks for a minimal reply, so the body is not read
// and its completeness is not tested.
AccountResult<void> backend_insert(AccountState& state, std::string_view table,
                                   const nlohmann::ordered_json& rows) {
  auto reply = authorized(state, "POST", "rest/v1/" + std::string(table), compact_json(rows), true);
  if (!reply) return reply.error();
  return {};
}

}  // namespace vq::account
