/*
 * Signs people in by two routes and keeps their sessions going. In the browser route, authorize
 * stores a short-lived code tied to a challenge, and token exchanges it for a session once the
 * matching verifier arrives; in the e-mail route, otp stores a six-digit code and verify checks
 * it. Both routes end in start_new_session, which returns a signed access token and a single-use
 * refresh token. Each access token is checked against the sessions table as well as its signature,
 * so revoking a session cuts it off before the token expires. The handlers parse the request first
 * where they can and hold mutex_ while they use the database.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "service_internal.h"
#include "vq/base/random.h"
#include "vq/core/account/account_util.h"
#include "vq/core/encoding.h"
#include "vq/core/http_client.h"

namespace vq::account_service {
namespace {

// Applies to browser codes and one-time codes alike, and also sets the length of the window in
// which sends and wrong attempts are counted.
constexpr long kCodeLifetimeSeconds = 600;
// Wrong codes allowed per window; once five are counted, even the right code is refused.
constexpr int kOtpAttempts = 5;
// One address may ask for at most this many codes in one window of kCodeLifetimeSeconds; wrong
// codes count over the whole window, across resends.
constexpr int kOtpSendsPerWindow = 5;

// Comparison whose time does not depend on where the texts first differ.
bool constant_time_equal(std::string_view a, std::string_view b) {
  // A length difference is recorded up front because the loop covers only the shared part: "12"
  // against "123" has no differing byte there, yet must not count as equal.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Six uniformly random decimal digits: bytes of 250 and above are drawn again, so no digit is
// more likely than another.
std::optional<std::string> random_digits(size_t n) {
  std::string out;
  while (out.size() < n) {
    uint8_t bytes[16];
    // No fallback to a weaker source: the caller gets nothing and has to fail the request.
    if (!random_fill(bytes)) return std::nullopt;
    for (uint8_t b : bytes) {
      // Byte 137 gives '7' and byte 252 is skipped. The size test drops what is left of the 16
      // bytes once n digits are there.
      if (b < 250 && out.size() < n) out.push_back(static_cast<char>('0' + b % 10));
    }
  }
  return out;
}

// Single quotes pass through unchanged, so an escaped value belongs in text or in an attribute
// written with double quotes, as both callers here do.
std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string hmac_sha256_b64url(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  // The buffer has room for the largest digest, so only the len bytes that HMAC wrote may be
  // encoded.
  return base64url_encode(std::span<const uint8_t>(out, len));
}

}  // namespace

// ---- Tokens ------------------------------------------------------------------------------------

std::string Service::sign_jwt(const json& payload) {
  std::string header = base64url_encode(std::string_view(R"({"alg":"HS256","typ":"JWT"})"));
  std::string body = base64url_encode(std::string_view(payload.dump()));
  std::string signing_input = header + "." + body;
  // The signature covers the encoded header and body with the dot between them, exactly the text
  // that verify_jwt cuts out and signs again.
  return signing_input + "." + hmac_sha256_b64url(secret_, signing_input);
}

// Needs mutex_ held, since it reads the database. For "aaa.bbb.ccc" the dots are at 3 and 7:
// "aaa.bbb" is signed again, "ccc" is the given signature and "bbb" is the payload.
std::optional<Claims> Service::verify_jwt(const std::string& token) {
  auto first = token.find('.');
  auto second = token.find('.', first == std::string::npos ? 0 : first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  std::string signing_input = token.substr(0, second);
  std::string expected = hmac_sha256_b64url(secret_, signing_input);
  std::string given = token.substr(second + 1);
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // texts. Nothing in the payload is decoded until the signature has matched.
  if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), given.size()) != 0)
    return std::nullopt;
  auto decoded = base64url_decode(token.substr(first + 1, second - first - 1));
  if (!decoded) return std::nullopt;
  // With exceptions switched off, bad JSON yields a discarded value, which is_object then turns
  // away.
  auto payload = json::parse(std::string(decoded->begin(), decoded->end()), nullptr, false);
  if (!payload.is_object() || !payload.contains("exp") || !payload["exp"].is_number_integer())
    return std::nullopt;
  // A token is already over in the second named by exp: with exp 4600 it passes at 4599 and fails
  // at 4600.
  if (payload["exp"].get<int64_t>() <= now_seconds()) return std::nullopt;
  Claims c{str_member(payload, "sub"), str_member(payload, "session_id"), str_member(payload, "email")};
  // The session must still exist, belong to the named account and not be revoked, and the account
  // must exist. This is what makes logout work at once on tokens that have time left.
  auto rows = db_.query(
      "SELECT 1 FROM sessions s JOIN accounts a ON a.id = s.account_id "
      "WHERE s.id = ? AND s.account_id = ? AND s.revoked = 0",
      {c.session_id, c.sub});
  if (rows.empty()) return std::nullopt;
  return c;
}

json Service::issue_tokens(const std::string& account_id, const std::string& session_id,
                           const std::string& provider) {
  auto rows = db_.query("SELECT email FROM accounts WHERE id = ?", {account_id});
  std::string email = rows.empty() ? "" : text(rows[0], 0);
  int64_t now = now_seconds();
  // The jti keeps two tokens apart even when they are issued for one session within the same
  // second. With now 1000 and access_ttl_ 3600, exp is 4600, the same value the reply gives as
  // expires_at.
  json payload = {
      {"sub", account_id}, {"session_id", session_id}, {"email", email},   {"role", "authenticated"},
      {"iat", now},        {"exp", now + access_ttl_}, {"jti", new_uuid()}};
  std::string refresh = new_secret_hex(24);
  db_.query("INSERT INTO refresh_tokens(token, session_id) VALUES (?, ?)", {refresh, session_id});
  return {{"access_token", sign_jwt(payload)},
          {"token_type", "bearer"},
          {"expires_in", access_ttl_},
          {"expires_at", now + access_ttl_},
          {"refresh_token", refresh},
          {"user", {{"id", account_id}, {"email", email}, {"app_metadata", {{"provider", provider}}}}}};
}

json Service::start_new_session(const std::string& account_id, const std::string& provider) {
  std::string session_id = new_uuid();
  // The session row has to be there before its tokens are used, because both verify_jwt and the
  // refresh query look it up.
  db_.query("INSERT INTO sessions(id, account_id, provider, created_at) VALUES (?, ?, ?, ?)",
            {session_id, account_id, provider, now_seconds()});
  return issue_tokens(account_id, session_id, provider);
}

// ---- Authentication interface ------------------------------------------------------------------

// Sign-ins end only at the program's own callback or on this machine.
bool Service::allowed_redirect(const std::string& redirect) const {
  if (redirect.starts_with(callback_scheme_ + "://auth/callback")) {
    // 16 is the length of "://auth/callback", so this is the character right after the callback
    // address. Only the end or a query may follow: "callback?x=1" passes, while "callbackx" and
    // "callback/x" are refused.
    const char next =
        redirect.size() > callback_scheme_.size() + 16 ? redirect[callback_scheme_.size() + 16] : '\0';
    return next == '\0' || next == '?';
  }
  return vq::is_loopback_service_url(redirect) && redirect.starts_with("http://");
}

// Starts a new window for the address when its last one is over; answers the current time.
int64_t Service::otp_window_now(const std::string& email) {
  const int64_t now = now_seconds();
  auto window = db_.query("SELECT started_at FROM otp_windows WHERE email = ?", {email});
  // The window lasts through its 600th second: one started at 1000 still counts at 1600 and is
  // replaced at 1601. Replacing the row sets both counters back to 0, and afterwards a row for the
  // address is sure to exist, which otp relies on.
  if (window.empty() || now - std::stoll(text(window[0], 0)) > kCodeLifetimeSeconds)
    db_.query("INSERT OR REPLACE INTO otp_windows(email, started_at, sends, attempts) VALUES (?, ?, 0, 0)",
              {email, now});
  return now;
}

void Service::authorize(const httplib::Request& req, httplib::Response& res) {
  std::string provider = req.get_param_value("provider");
  std::string redirect = req.get_param_value("redirect_to");
  std::string challenge = req.get_param_value("code_challenge");
  std::string method = req.get_param_value("code_challenge_method");
  // A SHA-256 digest in base64url without padding is 43 characters long, so another length cannot
  // be an s256 challenge. The redirect is checked here too, so a refused request is answered in
  // place and never sent on to its address.
  if ((provider != "google" && provider != "azure") || method != "s256" || challenge.size() != 43 ||
      !allowed_redirect(redirect)) {
    res.status = 400;
    res.set_content("invalid sign-in request", "text/plain");
    return;
  }
  // The browser first gets a page that asks which address signs in; its form comes back here with
  // the address as the hint, and only that answer sends the browser on to the program.
  if (!req.has_param("login_hint")) return sign_in_page(req, res);
  std::string hint = req.get_param_value("login_hint");
  // A redirect that already carries a query is extended with "&", so its own parameters stay
  // intact.
  std::string separator = redirect.find('?') == std::string::npos ? "?" : "&";
  std::string target;
  if (hint == "deny") {
    target = redirect + separator + "error=access_denied&error_description=The+user+denied+access";
  } else {
    std::string email = hint.empty() ? provider + ".user@example.test" : hint;
    std::string code = new_uuid();
    std::lock_guard lock(mutex_);
    // The address, provider and challenge wait in this row, because the later token request brings
    // only the code and the verifier.
    db_.query("INSERT INTO auth_codes(code, email, provider, challenge, created_at) VALUES (?, ?, ?, ?, ?)",
              {code, email, provider, challenge, now_seconds()});
    target = redirect + separator + "code=" + code;
  }
  res.status = 302;
  res.set_header("Location", target);
  // The page repeats the target as a link for a browser that does not follow the redirect.
  // Escaping keeps a quote in the redirect from ending the attribute and writes "&" as HTML needs
  // it.
  res.set_content("<!doctype html><title>Signed in</title><p>Return to the program: <a href=\"" +
                      html_escape(target) + "\">continue</a></p>",
                  "text/html");
}

// The provider's sign-in page, played by the local service: one address field and the request's
// own parameters, sent back to the authorize address.
void Service::sign_in_page(const httplib::Request& req, httplib::Response& res) {
  std::string hidden;
  // These are the parameters authorize checks, so the submitted form passes the same tests again,
  // now with login_hint added.
  for (const char* name : {"provider", "redirect_to", "code_challenge", "code_challenge_method"}) {
    hidden += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" +
              html_escape(req.get_param_value(name)) + "\">";
  }
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(
      "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>Sign in</title>"
      "<main><h1>Sign in to the local account service</h1>"
      "<form method=\"get\" action=\"/auth/v1/authorize\">" +
          hidden +
          "<label>E-mail address <input type=\"email\" name=\"login_hint\" required "
          "autofocus autocomplete=\"email\"></label> <button type=\"submit\">Sign in</button>"
          "</form></main></html>",
      "text/html; charset=utf-8");
}

void Service::token(const httplib::Request& req, httplib::Response& res) {
  std::string grant = req.get_param_value("grant_type");
  auto body = json_body(req);
  if (!body || !body->is_object()) return send_error(res, 400, "invalid JSON body", "bad_json");
  std::lock_guard lock(mutex_);
  if (grant == "pkce") {
    std::string code = str_member(*body, "auth_code");
    std::string verifier = str_member(*body, "code_verifier");
    auto rows = db_.query(
        "SELECT email, provider, challenge, created_at FROM auth_codes WHERE code = ? AND used = 0", {code});
    // Unknown, used and expired codes get the same answer. The lock is held from this lookup to
    // the update below, so two requests cannot both redeem one code.
    if (rows.empty() || now_seconds() - std::stoll(text(rows[0], 3)) > kCodeLifetimeSeconds)
      return send_error(res, 404, "invalid flow state, no valid flow state found", "flow_state_not_found");
    // One try per code: a wrong verifier uses it up as well.
    db_.query("UPDATE auth_codes SET used = 1 WHERE code = ?", {code});
    if (!constant_time_equal(account::pkce_challenge(verifier), text(rows[0], 2)))
      return send_error(res, 400, "code challenge does not match previously saved code verifier",
                        "bad_code_verifier");
    std::string provider = text(rows[0], 1);
    // The account is created here, on the first completed exchange, and not when the browser
    // received its code.
    std::string account_id = account_for(text(rows[0], 0), provider, true);
    return send_json(res, 200, start_new_session(account_id, provider));
  }
  if (grant == "refresh_token") {
    std::string refresh = str_member(*body, "refresh_token");
    // The joins make a refresh fail once its session is revoked or its account is gone, even if
    // the token itself was not used.
    auto rows = db_.query(
        "SELECT s.id, s.account_id, s.provider FROM refresh_tokens r "
        "JOIN sessions s ON s.id = r.session_id JOIN accounts a ON a.id = s.account_id "
        "WHERE r.token = ? AND r.used = 0 AND s.revoked = 0",
        {refresh});
    if (rows.empty())
      return send_error(res, 400, "Invalid Refresh Token: Refresh Token Not Found",
                        "refresh_token_not_found");
    // Refresh tokens rotate: the old one is spent and the reply carries a new one for the same
    // session. Sending the old one again gets a 400.
    db_.query("UPDATE refresh_tokens SET used = 1 WHERE token = ?", {refresh});
    return send_json(res, 200, issue_tokens(text(rows[0], 1), text(rows[0], 0), text(rows[0], 2)));
  }
  send_error(res, 400, "unsupported grant type", "unsupported_grant_type");
}

void Service::otp(const httplib::Request& req, httplib::Response& res) {
  auto body = json_body(req);
  if (!body || !body->is_object()) return send_error(res, 400, "invalid JSON body", "bad_json");
  std::string email = str_member(*body, "email");
  bool create_user = body->value("create_user", true);
  if (!account::is_valid_email(email))
    return send_error(res, 400, "invalid email address", "validation_failed");
  if (str_member(*body, "code_challenge").size() != 43 ||
      str_member(*body, "code_challenge_method") != "s256")
    return send_error(res, 400, "invalid code challenge", "validation_failed");
  std::lock_guard lock(mutex_);
  // Stands before the window is touched, so a refused unknown address uses up no send.
  if (!create_user && account_for(email, "email", false).empty())
    return send_error(res, 422, "Signups not allowed for otp", "otp_disabled");
  const int64_t now = otp_window_now(email);
  auto window = db_.query("SELECT sends FROM otp_windows WHERE email = ?", {email});
  // The counter is read before it is raised: values 0 to 4 pass, so the sixth request in a window
  // gets 429.
  if (std::stoi(text(window[0], 0)) >= kOtpSendsPerWindow)
    return send_error(res, 429, "For security purposes, you can only request this after a while",
                      "over_email_send_rate_limit");
  db_.query("UPDATE otp_windows SET sends = sends + 1 WHERE email = ?", {email});
  auto digits = random_digits(6);
  if (!digits) return send_error(res, 500, "no random source");
  const std::string code = *digits;
  // The address is the key, so a new code replaces the earlier one and only the latest can be
  // verified. create_user is kept as 0 or 1 for verify, which does not get it in its own request.
  db_.query(
      "INSERT OR REPLACE INTO otp_codes(email, code, create_user, created_at, attempts) VALUES (?, ?, ?, "
      "?, 0)",
      {email, code, static_cast<int64_t>(create_user), now});
  last_codes_[email] = code;
  // This handler sends no mail; the log and the /_test/otp route are where the code can be read.
  log_line("one-time code for " + email + ": " + code);
  send_json(res, 200, json::object());
}

void Service::verify(const httplib::Request& req, httplib::Response& res) {
  auto body = json_body(req);
  if (!body || !body->is_object()) return send_error(res, 400, "invalid JSON body", "bad_json");
  std::string email = str_member(*body, "email");
  std::string code = str_member(*body, "token");
  std::lock_guard lock(mutex_);
  auto rows = db_.query("SELECT code, create_user, created_at FROM otp_codes WHERE email = ?", {email});
  auto window = db_.query("SELECT attempts FROM otp_windows WHERE email = ?", {email});
  // Without a window row there are no wrong attempts to count. This handler never starts a window;
  // that is left to otp.
  const int attempts = window.empty() ? 0 : std::stoi(text(window[0], 0));
  if (rows.empty() || now_seconds() - std::stoll(text(rows[0], 2)) > kCodeLifetimeSeconds ||
      attempts >= kOtpAttempts)
    return reject_code(res);
  if (!constant_time_equal(text(rows[0], 0), code)) {
    db_.query("UPDATE otp_windows SET attempts = attempts + 1 WHERE email = ?", {email});
    return reject_code(res);
  }
  // Deleted before the account is looked up, so a matched code is spent even if the sign-in is
  // then refused.
  db_.query("DELETE FROM otp_codes WHERE email = ?", {email});
  std::string account_id = account_for(email, "email", text(rows[0], 1) == "1");
  // Reached when the code was asked for without creating a user and the account has gone since
  // then.
  if (account_id.empty()) return send_error(res, 422, "Signups not allowed for otp", "otp_disabled");
  // Keeps the time of the account's latest one-time code sign-in, one row per account; the browser
  // route does not write it.
  db_.query("INSERT OR REPLACE INTO reauth(account_id, verified_at) VALUES (?, ?)",
            {account_id, now_seconds()});
  send_json(res, 200, start_new_session(account_id, "email"));
}

// A wrong or expired one-time code is the request's fault, not the service's: 400 with a message,
// which the program reads as a refused request.
void Service::reject_code(httplib::Response& res) {
  send_error(res, 400, "Token has expired or is invalid", "otp_expired");
}

void Service::logout(const httplib::Request& req, httplib::Response& res) {
  // Taken before bearer, so that checking the token and revoking its session happen as one step.
  std::lock_guard lock(mutex_);
  auto claims = bearer(req);
  if (!claims) return send_error(res, 401, "invalid JWT: unable to parse or verify signature", "bad_jwt");
  // Ends the whole session: its access tokens fail in verify_jwt and its refresh tokens fail in
  // token.
  db_.query("UPDATE sessions SET revoked = 1 WHERE id = ?", {claims->session_id});
  res.status = 204;
}

}  // namespace vq::account_service
