#include "service.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "db.h"
#include "vq/base/random.h"
#include "vq/core/account/account_util.h"
#include "vq/core/encoding.h"
#include "vq/core/http_client.h"

namespace vq::account_service {
namespace {

using nlohmann::json;
using Row = Db::Row;

constexpr long kCodeLifetimeSeconds = 600;
constexpr int kOtpAttempts = 5;
// One address may ask for at most this many codes in one window of kCodeLifetimeSeconds; wrong
// codes count over the whole window, across resends.
constexpr int kOtpSendsPerWindow = 5;
// An account deletion needs an e-mailed code verified this recently.
constexpr long kReauthSeconds = 600;

// Comparison whose time does not depend on where the texts first differ.
bool constant_time_equal(std::string_view a, std::string_view b) {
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
    if (!random_fill(bytes)) return std::nullopt;
    for (uint8_t b : bytes) {
      if (b < 250 && out.size() < n) out.push_back(static_cast<char>('0' + b % 10));
    }
  }
  return out;
}

// The members of a request body that carry secrets; the request log keeps their names only.
json redacted_body(const std::string& body) {
  static constexpr std::string_view kSecrets[] = {"refresh_token", "auth_code",    "code_verifier",
                                                  "token",         "access_token", "password"};
  auto parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return body;
  for (auto name : kSecrets) {
    auto it = parsed.find(std::string(name));
    if (it != parsed.end()) *it = "[redacted]";
  }
  return parsed.dump();
}

void log_line(const std::string& line) {
  std::string text = "[account-service] " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

int64_t now_micros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
int64_t now_seconds() { return now_micros() / 1'000'000; }

// "2026-12-15T22:10:00.123456Z"
std::string iso_time(int64_t micros) {
  std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(micros % 1'000'000));
  return buf;
}

std::string new_uuid() {
  auto id = uuid_v4();
  if (!id) throw std::runtime_error("no random source");
  return *id;
}

std::string new_secret_hex(size_t n) {
  auto hex = random_hex(n);
  if (!hex) throw std::runtime_error("no random source");
  return *hex;
}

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

std::string text(const Row& row, size_t i) { return row[i].value_or(""); }
json nullable(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message,
                const std::string& code = "") {
  json body = {{"code", code.empty() ? std::to_string(status) : code}, {"message", message}};
  if (!code.empty()) body["error_code"] = code;
  send_json(res, status, body);
}

std::optional<json> json_body(const httplib::Request& req) {
  auto parsed = json::parse(req.body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::string str_member(const json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> opt_member(const json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A PostgREST-style "eq.{value}" filter value.
std::optional<std::string> eq_filter(const httplib::Request& req, const char* column) {
  if (!req.has_param(column)) return std::nullopt;
  std::string v = req.get_param_value(column);
  if (!v.starts_with("eq.")) return std::nullopt;
  return v.substr(3);
}

std::string hmac_sha256_b64url(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return base64url_encode(std::span<const uint8_t>(out, len));
}

struct Fault {
  std::string method;  // empty: any
  std::string path;    // exact path without the query
  int status = 0;      // 0: no reply of its own (a delay only)
  std::string body;
  long delay_ms = 0;
  bool cut_off = false;
  size_t pad_to = 0;  // the body followed by spaces up to this many bytes, sent piece by piece
  int times = -1;     // -1: until cleared
};

struct Claims {
  std::string sub;
  std::string session_id;
  std::string email;
};

class Service {
 public:
  explicit Service(const ServiceOptions& options)
      : db_(options.db_path),
        publishable_key_(options.publishable_key),
        callback_scheme_(options.callback_scheme),
        access_ttl_(options.access_ttl_seconds),
        test_control_(options.test_control) {
    create_schema();
    auto rows = db_.query("SELECT value FROM settings WHERE key = 'jwt_secret'");
    if (rows.empty()) {
      secret_ = new_secret_hex(32);
      db_.query("INSERT INTO settings(key, value) VALUES ('jwt_secret', ?)", {secret_});
    } else {
      secret_ = text(rows[0], 0);
    }
    seed_documents();
  }

  void install(httplib::Server& server) {
    server.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return pre_route(req, res); });
    // Recorded after routing, when the body has been read, and before the reply is written.
    server.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      if (req.path.starts_with("/_test/")) return;
      std::lock_guard lock(mutex_);
      requests_.push_back({{"method", req.method},
                           {"path", req.target},
                           {"apikey", req.has_header("apikey")},
                           {"authorization", req.has_header("authorization")},
                           {"content_type", req.get_header_value("content-type")},
                           {"prefer", req.get_header_value("Prefer")},
                           {"body", redacted_body(req.body)}});
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
      std::string what = "internal error";
      try {
        if (ep) std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      log_line("handler failed: " + what);
      send_error(res, 500, "internal error");
    });

    server.Get("/auth/v1/authorize", [this](const auto& req, auto& res) { authorize(req, res); });
    server.Post("/auth/v1/token", [this](const auto& req, auto& res) { token(req, res); });
    server.Post("/auth/v1/otp", [this](const auto& req, auto& res) { otp(req, res); });
    server.Post("/auth/v1/verify", [this](const auto& req, auto& res) { verify(req, res); });
    server.Post("/auth/v1/logout", [this](const auto& req, auto& res) { logout(req, res); });
    server.Post(R"(/rest/v1/rpc/([a-z_]+))", [this](const auto& req, auto& res) { rpc(req, res); });
    server.Get(R"(/rest/v1/([a-z_]+))", [this](const auto& req, auto& res) { select(req, res); });
    server.Post(R"(/rest/v1/([a-z_]+))", [this](const auto& req, auto& res) { insert(req, res); });
    server.Patch("/rest/v1/accounts", [this](const auto& req, auto& res) { patch_account(req, res); });
    if (test_control_) install_test_control(server);
  }

 private:
  // ---- Storage ---------------------------------------------------------------------------------

  void create_schema() {
    db_.exec(R"sql(
      CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
      CREATE TABLE IF NOT EXISTS app_policy(app TEXT PRIMARY KEY, min_version TEXT NOT NULL,
                                            blocked_versions TEXT NOT NULL);
      CREATE TABLE IF NOT EXISTS accounts(id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE,
        language TEXT NOT NULL DEFAULT 'es', analytics_id TEXT NOT NULL, age_confirmed INTEGER NOT NULL DEFAULT 0,
        provider TEXT NOT NULL, created_at INTEGER NOT NULL);
      CREATE TABLE IF NOT EXISTS sessions(id TEXT PRIMARY KEY, account_id TEXT NOT NULL, provider TEXT NOT NULL,
        created_at INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0);
      CREATE TABLE IF NOT EXISTS refresh_tokens(token TEXT PRIMARY KEY, session_id TEXT NOT NULL,
        used INTEGER NOT NULL DEFAULT 0);
      CREATE TABLE IF NOT EXISTS auth_codes(code TEXT PRIMARY KEY, email TEXT NOT NULL, provider TEXT NOT NULL,
        challenge TEXT NOT NULL, created_at INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);
      CREATE TABLE IF NOT EXISTS otp_codes(email TEXT PRIMARY KEY, code TEXT NOT NULL, create_user INTEGER NOT NULL,
        created_at INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0);
      CREATE TABLE IF NOT EXISTS devices(id TEXT PRIMARY KEY, account_id TEXT NOT NULL, app TEXT NOT NULL,
        name TEXT NOT NULL, os TEXT NOT NULL, app_version TEXT NOT NULL, session_id TEXT,
        last_seen_at TEXT NOT NULL, revoked_at TEXT);
      CREATE TABLE IF NOT EXISTS legal_documents(id TEXT PRIMARY KEY, kind TEXT NOT NULL, version TEXT NOT NULL,
        language TEXT NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL, current INTEGER NOT NULL DEFAULT 1,
        seq INTEGER NOT NULL);
      CREATE TABLE IF NOT EXISTS legal_acceptances(account_id TEXT NOT NULL, document_id TEXT NOT NULL,
        age_confirmed INTEGER NOT NULL, accepted_at TEXT NOT NULL, PRIMARY KEY(account_id, document_id));
      CREATE TABLE IF NOT EXISTS consents(seq INTEGER PRIMARY KEY AUTOINCREMENT, account_id TEXT NOT NULL,
        device_id TEXT, granted INTEGER NOT NULL, notice_version TEXT NOT NULL, purpose TEXT NOT NULL,
        created_at TEXT NOT NULL);
      CREATE TABLE IF NOT EXISTS feedback(seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,
        account_id TEXT NOT NULL, app TEXT NOT NULL, app_version TEXT NOT NULL, body TEXT NOT NULL,
        category TEXT NOT NULL, os TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'new', created_at TEXT NOT NULL);
      CREATE TABLE IF NOT EXISTS feedback_replies(seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,
        feedback_id TEXT NOT NULL, author_id TEXT, author_type TEXT NOT NULL, body TEXT NOT NULL,
        created_at TEXT NOT NULL);
      CREATE TABLE IF NOT EXISTS otp_windows(email TEXT PRIMARY KEY, started_at INTEGER NOT NULL,
        sends INTEGER NOT NULL, attempts INTEGER NOT NULL);
      CREATE TABLE IF NOT EXISTS reauth(account_id TEXT PRIMARY KEY, verified_at INTEGER NOT NULL);
      CREATE TABLE IF NOT EXISTS notices(seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,
        kind TEXT NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL, link TEXT, visible_from TEXT NOT NULL);
    )sql");
  }

  int64_t next_document_seq() {
    auto rows = db_.query("SELECT COALESCE(MAX(seq), 0) + 1 FROM legal_documents");
    return std::stoll(text(rows[0], 0));
  }

  // One current privacy document and one current terms document.
  void seed_documents() {
    if (!db_.query("SELECT 1 FROM legal_documents LIMIT 1").empty()) return;
    add_document(
        "privacy", "2026-01", "es", "Política de privacidad",
        "Guardamos tus guiones en este equipo. La cuenta solo guarda lo necesario para iniciar sesión.");
    add_document("terms", "2026-01", "es", "Condiciones de uso",
                 "Usa el programa para preparar y leer tus propios textos.");
  }

  std::string add_document(const std::string& kind, const std::string& version, const std::string& language,
                           const std::string& title, const std::string& body) {
    std::string id = new_uuid();
    db_.query("UPDATE legal_documents SET current = 0 WHERE kind = ?", {kind});
    db_.query(
        "INSERT INTO legal_documents(id, kind, version, language, title, body, current, seq) "
        "VALUES (?, ?, ?, ?, ?, ?, 1, ?)",
        {id, kind, version, language, title, body, next_document_seq()});
    return id;
  }

  // The account for an address, created on first use.
  std::string account_for(const std::string& email, const std::string& provider, bool create) {
    auto rows = db_.query("SELECT id FROM accounts WHERE email = ?", {email});
    if (!rows.empty()) return text(rows[0], 0);
    if (!create) return {};
    std::string id = new_uuid();
    db_.query("INSERT INTO accounts(id, email, analytics_id, provider, created_at) VALUES (?, ?, ?, ?, ?)",
              {id, email, new_uuid(), provider, now_seconds()});
    return id;
  }

  // ---- Tokens ----------------------------------------------------------------------------------

  std::string sign_jwt(const json& payload) {
    std::string header = base64url_encode(std::string_view(R"({"alg":"HS256","typ":"JWT"})"));
    std::string body = base64url_encode(std::string_view(payload.dump()));
    std::string signing_input = header + "." + body;
    return signing_input + "." + hmac_sha256_b64url(secret_, signing_input);
  }

  std::optional<Claims> verify_jwt(const std::string& token) {
    auto first = token.find('.');
    auto second = token.find('.', first == std::string::npos ? 0 : first + 1);
    if (first == std::string::npos || second == std::string::npos) return std::nullopt;
    std::string signing_input = token.substr(0, second);
    std::string expected = hmac_sha256_b64url(secret_, signing_input);
    std::string given = token.substr(second + 1);
    if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), given.size()) != 0)
      return std::nullopt;
    auto decoded = base64url_decode(token.substr(first + 1, second - first - 1));
    if (!decoded) return std::nullopt;
    auto payload = json::parse(std::string(decoded->begin(), decoded->end()), nullptr, false);
    if (!payload.is_object() || !payload.contains("exp") || !payload["exp"].is_number_integer())
      return std::nullopt;
    if (payload["exp"].get<int64_t>() <= now_seconds()) return std::nullopt;
    Claims c{str_member(payload, "sub"), str_member(payload, "session_id"), str_member(payload, "email")};
    auto rows = db_.query(
        "SELECT 1 FROM sessions s JOIN accounts a ON a.id = s.account_id "
        "WHERE s.id = ? AND s.account_id = ? AND s.revoked = 0",
        {c.session_id, c.sub});
    if (rows.empty()) return std::nullopt;
    return c;
  }

  json issue_tokens(const std::string& account_id, const std::string& session_id,
                    const std::string& provider) {
    auto rows = db_.query("SELECT email FROM accounts WHERE id = ?", {account_id});
    std::string email = rows.empty() ? "" : text(rows[0], 0);
    int64_t now = now_seconds();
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

  json start_new_session(const std::string& account_id, const std::string& provider) {
    std::string session_id = new_uuid();
    db_.query("INSERT INTO sessions(id, account_id, provider, created_at) VALUES (?, ?, ?, ?)",
              {session_id, account_id, provider, now_seconds()});
    return issue_tokens(account_id, session_id, provider);
  }

  // ---- Failure injection and the request log ---------------------------------------------------

  httplib::Server::HandlerResponse pre_route(const httplib::Request& req, httplib::Response& res) {
    if (req.path.starts_with("/_test/")) return httplib::Server::HandlerResponse::Unhandled;
    std::optional<Fault> fault;
    {
      std::lock_guard lock(mutex_);
      for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it->method.empty() && it->method != req.method) continue;
        if (it->path != req.path) continue;
        fault = *it;
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        break;
      }
    }
    if (fault && fault->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
    if (fault && fault->status > 0) {
      res.status = fault->status;
      if (fault->cut_off) {
        // Promise twice the bytes, send half, then drop the connection.
        auto body = std::make_shared<std::string>(fault->body.empty() ? std::string(64, ' ') : fault->body);
        res.set_content_provider(body->size() * 2, "application/json",
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0) sink.write(body->data(), body->size() / 2);
                                   return offset == 0;
                                 });
      } else if (fault->pad_to > fault->body.size()) {
        auto body = std::make_shared<std::string>(fault->body);
        const size_t total = fault->pad_to;
        res.set_content_provider(
            total, "application/json", [body, total](size_t offset, size_t, httplib::DataSink& sink) {
              static const std::string kSpaces(64 * 1024, ' ');
              if (offset < body->size()) return sink.write(body->data() + offset, body->size() - offset);
              return sink.write(kSpaces.data(), std::min(kSpaces.size(), total - offset));
            });
      } else {
        res.set_content(fault->body, "application/json");
      }
      return httplib::Server::HandlerResponse::Handled;
    }
    bool needs_key = req.path.starts_with("/rest/v1/") ||
                     (req.path.starts_with("/auth/v1/") && req.path != "/auth/v1/authorize");
    if (needs_key && req.get_header_value("apikey") != publishable_key_) {
      send_error(res, 401, "Invalid API key", "invalid_api_key");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // ---- Authentication interface ----------------------------------------------------------------

  // Sign-ins end only at the program's own callback or on this machine.
  bool allowed_redirect(const std::string& redirect) const {
    if (redirect.starts_with(callback_scheme_ + "://auth/callback")) {
      const char next =
          redirect.size() > callback_scheme_.size() + 16 ? redirect[callback_scheme_.size() + 16] : '\0';
      return next == '\0' || next == '?';
    }
    return vq::is_loopback_service_url(redirect) && redirect.starts_with("http://");
  }

  // Starts a new window for the address when its last one is over; answers the current time.
  int64_t otp_window_now(const std::string& email) {
    const int64_t now = now_seconds();
    auto window = db_.query("SELECT started_at FROM otp_windows WHERE email = ?", {email});
    if (window.empty() || now - std::stoll(text(window[0], 0)) > kCodeLifetimeSeconds)
      db_.query("INSERT OR REPLACE INTO otp_windows(email, started_at, sends, attempts) VALUES (?, ?, 0, 0)",
                {email, now});
    return now;
  }

  void authorize(const httplib::Request& req, httplib::Response& res) {
    std::string provider = req.get_param_value("provider");
    std::string redirect = req.get_param_value("redirect_to");
    std::string challenge = req.get_param_value("code_challenge");
    std::string method = req.get_param_value("code_challenge_method");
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
    std::string separator = redirect.find('?') == std::string::npos ? "?" : "&";
    std::string target;
    if (hint == "deny") {
      target = redirect + separator + "error=access_denied&error_description=The+user+denied+access";
    } else {
      std::string email = hint.empty() ? provider + ".user@example.test" : hint;
      std::string code = new_uuid();
      std::lock_guard lock(mutex_);
      db_.query("INSERT INTO auth_codes(code, email, provider, challenge, created_at) VALUES (?, ?, ?, ?, ?)",
                {code, email, provider, challenge, now_seconds()});
      target = redirect + separator + "code=" + code;
    }
    res.status = 302;
    res.set_header("Location", target);
    res.set_content("<!doctype html><title>Signed in</title><p>Return to the program: <a href=\"" +
                        html_escape(target) + "\">continue</a></p>",
                    "text/html");
  }

  // The provider's sign-in page, played by the local service: one address field and the request's
  // own parameters, sent back to the authorize address.
  static void sign_in_page(const httplib::Request& req, httplib::Response& res) {
    std::string hidden;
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

  void token(const httplib::Request& req, httplib::Response& res) {
    std::string grant = req.get_param_value("grant_type");
    auto body = json_body(req);
    if (!body || !body->is_object()) return send_error(res, 400, "invalid JSON body", "bad_json");
    std::lock_guard lock(mutex_);
    if (grant == "pkce") {
      std::string code = str_member(*body, "auth_code");
      std::string verifier = str_member(*body, "code_verifier");
      auto rows = db_.query(
          "SELECT email, provider, challenge, created_at FROM auth_codes WHERE code = ? AND used = 0",
          {code});
      if (rows.empty() || now_seconds() - std::stoll(text(rows[0], 3)) > kCodeLifetimeSeconds)
        return send_error(res, 404, "invalid flow state, no valid flow state found", "flow_state_not_found");
      // One try per code: a wrong verifier uses it up as well.
      db_.query("UPDATE auth_codes SET used = 1 WHERE code = ?", {code});
      if (!constant_time_equal(account::pkce_challenge(verifier), text(rows[0], 2)))
        return send_error(res, 400, "code challenge does not match previously saved code verifier",
                          "bad_code_verifier");
      std::string provider = text(rows[0], 1);
      std::string account_id = account_for(text(rows[0], 0), provider, true);
      return send_json(res, 200, start_new_session(account_id, provider));
    }
    if (grant == "refresh_token") {
      std::string refresh = str_member(*body, "refresh_token");
      auto rows = db_.query(
          "SELECT s.id, s.account_id, s.provider FROM refresh_tokens r "
          "JOIN sessions s ON s.id = r.session_id JOIN accounts a ON a.id = s.account_id "
          "WHERE r.token = ? AND r.used = 0 AND s.revoked = 0",
          {refresh});
      if (rows.empty())
        return send_error(res, 400, "Invalid Refresh Token: Refresh Token Not Found",
                          "refresh_token_not_found");
      db_.query("UPDATE refresh_tokens SET used = 1 WHERE token = ?", {refresh});
      return send_json(res, 200, issue_tokens(text(rows[0], 1), text(rows[0], 0), text(rows[0], 2)));
    }
    send_error(res, 400, "unsupported grant type", "unsupported_grant_type");
  }

  void otp(const httplib::Request& req, httplib::Response& res) {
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
    if (!create_user && account_for(email, "email", false).empty())
      return send_error(res, 422, "Signups not allowed for otp", "otp_disabled");
    const int64_t now = otp_window_now(email);
    auto window = db_.query("SELECT sends FROM otp_windows WHERE email = ?", {email});
    if (std::stoi(text(window[0], 0)) >= kOtpSendsPerWindow)
      return send_error(res, 429, "For security purposes, you can only request this after a while",
                        "over_email_send_rate_limit");
    db_.query("UPDATE otp_windows SET sends = sends + 1 WHERE email = ?", {email});
    auto digits = random_digits(6);
    if (!digits) return send_error(res, 500, "no random source");
    const std::string code = *digits;
    db_.query(
        "INSERT OR REPLACE INTO otp_codes(email, code, create_user, created_at, attempts) VALUES (?, ?, ?, "
        "?, 0)",
        {email, code, static_cast<int64_t>(create_user), now});
    last_codes_[email] = code;
    log_line("one-time code for " + email + ": " + code);
    send_json(res, 200, json::object());
  }

  void verify(const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req);
    if (!body || !body->is_object()) return send_error(res, 400, "invalid JSON body", "bad_json");
    std::string email = str_member(*body, "email");
    std::string code = str_member(*body, "token");
    std::lock_guard lock(mutex_);
    auto rows = db_.query("SELECT code, create_user, created_at FROM otp_codes WHERE email = ?", {email});
    auto window = db_.query("SELECT attempts FROM otp_windows WHERE email = ?", {email});
    const int attempts = window.empty() ? 0 : std::stoi(text(window[0], 0));
    if (rows.empty() || now_seconds() - std::stoll(text(rows[0], 2)) > kCodeLifetimeSeconds ||
        attempts >= kOtpAttempts)
      return reject_code(res);
    if (!constant_time_equal(text(rows[0], 0), code)) {
      db_.query("UPDATE otp_windows SET attempts = attempts + 1 WHERE email = ?", {email});
      return reject_code(res);
    }
    db_.query("DELETE FROM otp_codes WHERE email = ?", {email});
    std::string account_id = account_for(email, "email", text(rows[0], 1) == "1");
    if (account_id.empty()) return send_error(res, 422, "Signups not allowed for otp", "otp_disabled");
    db_.query("INSERT OR REPLACE INTO reauth(account_id, verified_at) VALUES (?, ?)",
              {account_id, now_seconds()});
    send_json(res, 200, start_new_session(account_id, "email"));
  }

  // A wrong or expired one-time code is the request's fault, not the service's: 400 with a message,
  // which the program reads as a refused request.
  static void reject_code(httplib::Response& res) {
    send_error(res, 400, "Token has expired or is invalid", "otp_expired");
  }

  void logout(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto claims = bearer(req);
    if (!claims) return send_error(res, 401, "invalid JWT: unable to parse or verify signature", "bad_jwt");
    db_.query("UPDATE sessions SET revoked = 1 WHERE id = ?", {claims->session_id});
    res.status = 204;
  }

  // ---- REST interface --------------------------------------------------------------------------

  // Call with mutex_ held.
  std::optional<Claims> bearer(const httplib::Request& req) {
    std::string header = req.get_header_value("authorization");
    if (!header.starts_with("Bearer ")) return std::nullopt;
    return verify_jwt(header.substr(7));
  }

  json account_record(const std::string& account_id, const json& args) {
    auto account =
        db_.query("SELECT language, analytics_id, age_confirmed FROM accounts WHERE id = ?", {account_id});
    json pending = json::array();
    for (const auto& row :
         db_.query("SELECT d.id, d.kind, d.version, d.language, d.title FROM legal_documents d "
                   "WHERE d.current = 1 AND NOT EXISTS (SELECT 1 FROM legal_acceptances a "
                   "WHERE a.account_id = ? AND a.document_id = d.id) ORDER BY d.seq",
                   {account_id})) {
      pending.push_back({{"id", text(row, 0)},
                         {"kind", text(row, 1)},
                         {"version", text(row, 2)},
                         {"language", text(row, 3)},
                         {"title", text(row, 4)}});
    }
    auto notice = db_.query("SELECT version FROM legal_documents WHERE kind = 'privacy' AND current = 1");
    std::string app = str_member(args, "p_app");
    auto policy = db_.query("SELECT min_version, blocked_versions FROM app_policy WHERE app = ?", {app});
    json blocked = policy.empty() ? json::array() : json::parse(text(policy[0], 1), nullptr, false);
    if (!blocked.is_array()) blocked = json::array();
    bool revoked = false;
    if (auto device = opt_member(args, "p_device_id")) {
      revoked = !db_.query("SELECT 1 FROM devices WHERE id = ? AND account_id = ? AND revoked_at IS NOT NULL",
                           {*device, account_id})
                     .empty();
    }
    return {{"language", text(account[0], 0)},
            {"analytics_id", text(account[0], 1)},
            {"pending_legal", pending},
            {"notice_version", notice.empty() ? json(nullptr) : json(text(notice[0], 0))},
            {"age_required", text(account[0], 2) != "1"},
            {"min_version", policy.empty() ? std::string("0.0.0") : text(policy[0], 0)},
            {"blocked_versions", blocked},
            {"device_revoked", revoked}};
  }

  json legal_text_row(const Row& row) {
    return {{"id", text(row, 0)},
            {"kind", text(row, 1)},
            {"version", text(row, 2)},
            {"title", text(row, 3)},
            {"body", text(row, 4)}};
  }

  void rpc(const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    auto args = json_body(req);
    if (!args || !args->is_object()) return send_error(res, 400, "invalid JSON body", "PGRST102");
    std::lock_guard lock(mutex_);
    auto claims = bearer(req);
    if (!claims) return send_error(res, 401, "JWT expired", "PGRST301");
    const std::string& account_id = claims->sub;
    std::string now = iso_time(now_micros());

    if (name == "account_state") return send_json(res, 200, account_record(account_id, *args));
    if (name == "register_device") {
      std::string app = str_member(*args, "p_app");
      std::string device_name = str_member(*args, "p_name");
      std::string os = str_member(*args, "p_os");
      std::string version = str_member(*args, "p_version");
      if (app.empty() || device_name.empty() || os.empty() || version.empty())
        return send_error(res, 400, "missing device details", "22023");
      auto session_id = opt_member(*args, "p_auth_session_id");
      if (auto device = opt_member(*args, "p_device_id")) {
        auto rows = db_.query("SELECT revoked_at FROM devices WHERE id = ? AND account_id = ?",
                              {*device, account_id});
        if (!rows.empty()) {
          if (rows[0][0]) return send_error(res, 403, "device_revoked", "P0001");
          db_.query(
              "UPDATE devices SET name = ?, os = ?, app_version = ?, session_id = ?, last_seen_at = ? "
              "WHERE id = ?",
              {device_name, os, version, session_id ? SqlValue(*session_id) : SqlValue(nullptr), now,
               *device});
          return send_json(res, 200, *device);
        }
      }
      std::string id = new_uuid();
      db_.query(
          "INSERT INTO devices(id, account_id, app, name, os, app_version, session_id, last_seen_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {id, account_id, app, device_name, os, version,
           session_id ? SqlValue(*session_id) : SqlValue(nullptr), now});
      return send_json(res, 200, id);
    }
    if (name == "current_legal_texts") {
      json out = json::array();
      for (const auto& row : db_.query("SELECT id, kind, version, title, body FROM legal_documents "
                                       "WHERE current = 1 ORDER BY seq"))
        out.push_back(legal_text_row(row));
      return send_json(res, 200, out);
    }
    if (name == "accept_legal") {
      auto ids = args->find("p_document_ids");
      auto age = args->find("p_age_confirmed");
      if (ids == args->end() || !ids->is_array() || age == args->end() || !age->is_boolean())
        return send_error(res, 400, "p_document_ids and p_age_confirmed are required", "22023");
      auto account = db_.query("SELECT age_confirmed FROM accounts WHERE id = ?", {account_id});
      bool confirmed = age->get<bool>() || text(account[0], 0) == "1";
      if (!confirmed) return send_error(res, 400, "age confirmation required", "age_required");
      for (const auto& id : *ids) {
        if (!id.is_string() ||
            db_.query("SELECT 1 FROM legal_documents WHERE id = ?", {id.get<std::string>()}).empty())
          return send_error(res, 400, "unknown document", "22023");
      }
      for (const auto& id : *ids)
        db_.query(
            "INSERT OR REPLACE INTO legal_acceptances(account_id, document_id, age_confirmed, accepted_at) "
            "VALUES (?, ?, ?, ?)",
            {account_id, id.get<std::string>(), static_cast<int64_t>(age->get<bool>()), now});
      if (age->get<bool>()) db_.query("UPDATE accounts SET age_confirmed = 1 WHERE id = ?", {account_id});
      res.status = 204;
      return;
    }
    if (name == "revoke_device") {
      std::string device = str_member(*args, "p_device_id");
      db_.query("UPDATE devices SET revoked_at = ? WHERE id = ? AND account_id = ? AND revoked_at IS NULL",
                {now, device, account_id});
      if (db_.changes() == 0) return send_error(res, 400, "unknown device", "22023");
      res.status = 204;
      return;
    }
    if (name == "revoke_other_devices") {
      std::string keep = str_member(*args, "p_keep_device_id");
      db_.query("UPDATE devices SET revoked_at = ? WHERE account_id = ? AND id <> ? AND revoked_at IS NULL",
                {now, account_id, keep});
      res.status = 204;
      return;
    }
    if (name == "export_account_data") return send_json(res, 200, export_data(account_id, now));
    if (name == "delete_my_account") {
      auto verified = db_.query("SELECT verified_at FROM reauth WHERE account_id = ?", {account_id});
      if (verified.empty() || now_seconds() - std::stoll(text(verified[0], 0)) > kReauthSeconds)
        return send_error(res, 401, "reauth_required", "reauth_required");
      for (const char* sql :
           {"DELETE FROM devices WHERE account_id = ?", "DELETE FROM legal_acceptances WHERE account_id = ?",
            "DELETE FROM consents WHERE account_id = ?",
            "DELETE FROM feedback_replies WHERE feedback_id IN (SELECT id FROM feedback WHERE account_id = "
            "?)",
            "DELETE FROM feedback WHERE account_id = ?",
            "UPDATE sessions SET revoked = 1 WHERE account_id = ?", "DELETE FROM reauth WHERE account_id = ?",
            "DELETE FROM accounts WHERE id = ?"})
        db_.query(sql, {account_id});
      res.status = 204;
      return;
    }
    if (name == "current_notices") {
      json out = json::array();
      for (const auto& row :
           db_.query("SELECT id, kind, title, body, link, visible_from FROM notices ORDER BY seq"))
        out.push_back({{"id", text(row, 0)},
                       {"kind", text(row, 1)},
                       {"title", text(row, 2)},
                       {"body", text(row, 3)},
                       {"link", nullable(row[4])},
                       {"visibleFrom", text(row, 5)}});
      return send_json(res, 200, out);
    }
    send_error(res, 404, "Could not find the function public." + name, "PGRST202");
  }

  json export_data(const std::string& account_id, const std::string& now) {
    auto account = db_.query("SELECT id, email, language, provider FROM accounts WHERE id = ?", {account_id});
    json devices = json::array();
    for (const auto& row : db_.query(
             "SELECT id, name, os, app_version, last_seen_at, revoked_at FROM devices WHERE account_id = ?",
             {account_id}))
      devices.push_back({{"id", text(row, 0)},
                         {"name", text(row, 1)},
                         {"os", text(row, 2)},
                         {"app_version", text(row, 3)},
                         {"last_seen_at", text(row, 4)},
                         {"revoked_at", nullable(row[5])}});
    json consents = json::array();
    for (const auto& row : db_.query("SELECT purpose, granted, notice_version, created_at FROM consents "
                                     "WHERE account_id = ? ORDER BY seq",
                                     {account_id}))
      consents.push_back({{"purpose", text(row, 0)},
                          {"granted", text(row, 1) == "1"},
                          {"notice_version", text(row, 2)},
                          {"created_at", text(row, 3)}});
    return {{"exported_at", now},
            {"account",
             {{"id", text(account[0], 0)},
              {"email", text(account[0], 1)},
              {"language", text(account[0], 2)},
              {"provider", text(account[0], 3)}}},
            {"devices", devices},
            {"consents", consents}};
  }

  void select(const httplib::Request& req, httplib::Response& res) {
    std::string table = req.matches[1];
    std::lock_guard lock(mutex_);
    auto claims = bearer(req);
    if (!claims) return send_error(res, 401, "JWT expired", "PGRST301");
    const std::string& account_id = claims->sub;
    json out = json::array();
    if (table == "devices") {
      std::string app = eq_filter(req, "app").value_or("");
      for (const auto& row : db_.query("SELECT id, name, os, app_version, last_seen_at FROM devices "
                                       "WHERE account_id = ? AND app = ? AND revoked_at IS NULL "
                                       "ORDER BY last_seen_at DESC",
                                       {account_id, app}))
        out.push_back({{"id", text(row, 0)},
                       {"name", text(row, 1)},
                       {"os", text(row, 2)},
                       {"app_version", text(row, 3)},
                       {"last_seen_at", text(row, 4)}});
      return send_json(res, 200, out);
    }
    if (table == "legal_documents") {
      std::string filter = req.has_param("id") ? req.get_param_value("id") : "";
      if (!filter.starts_with("in.(") || !filter.ends_with(")"))
        return send_error(res, 400, "an id filter is required", "PGRST100");
      std::string list = filter.substr(4, filter.size() - 5);
      size_t start = 0;
      while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string id = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        auto rows =
            db_.query("SELECT id, kind, version, title, body FROM legal_documents WHERE id = ?", {id});
        if (!rows.empty()) out.push_back(legal_text_row(rows[0]));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      return send_json(res, 200, out);
    }
    if (table == "consents") {
      if (eq_filter(req, "account_id").value_or(account_id) != account_id) return send_json(res, 200, out);
      for (const auto& row : db_.query("SELECT purpose, granted FROM consents WHERE account_id = ? "
                                       "ORDER BY seq DESC LIMIT 100",
                                       {account_id}))
        out.push_back({{"purpose", text(row, 0)}, {"granted", text(row, 1) == "1"}});
      return send_json(res, 200, out);
    }
    if (table == "feedback") {
      for (const auto& row : db_.query("SELECT id, category, body, status, created_at FROM feedback "
                                       "WHERE account_id = ? ORDER BY seq DESC LIMIT 50",
                                       {account_id})) {
        json replies = json::array();
        for (const auto& reply : db_.query("SELECT id, author_type, body, created_at FROM feedback_replies "
                                           "WHERE feedback_id = ? ORDER BY seq",
                                           {text(row, 0)}))
          replies.push_back({{"id", text(reply, 0)},
                             {"author_type", text(reply, 1)},
                             {"body", text(reply, 2)},
                             {"created_at", text(reply, 3)}});
        out.push_back({{"id", text(row, 0)},
                       {"category", text(row, 1)},
                       {"body", text(row, 2)},
                       {"status", text(row, 3)},
                       {"created_at", text(row, 4)},
                       {"feedback_replies", replies}});
      }
      return send_json(res, 200, out);
    }
    send_error(res, 404, "relation \"public." + table + "\" does not exist", "42P01");
  }

  void insert(const httplib::Request& req, httplib::Response& res) {
    std::string table = req.matches[1];
    auto body = json_body(req);
    if (!body || !(body->is_object() || body->is_array()))
      return send_error(res, 400, "invalid JSON body", "PGRST102");
    json rows = body->is_array() ? *body : json::array({*body});
    std::lock_guard lock(mutex_);
    auto claims = bearer(req);
    if (!claims) return send_error(res, 401, "JWT expired", "PGRST301");
    const std::string& account_id = claims->sub;
    std::string now = iso_time(now_micros());
    if (table == "consents") {
      for (const auto& row : rows) {
        if (str_member(row, "account_id") != account_id || !row.contains("granted") ||
            !row["granted"].is_boolean() || str_member(row, "purpose").empty() ||
            str_member(row, "notice_version").empty())
          return send_error(res, 403, "new row violates row-level security policy for table \"consents\"",
                            "42501");
      }
      for (const auto& row : rows) {
        auto device = opt_member(row, "device_id");
        db_.query(
            "INSERT INTO consents(account_id, device_id, granted, notice_version, purpose, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {account_id, device ? SqlValue(*device) : SqlValue(nullptr),
             static_cast<int64_t>(row["granted"].get<bool>()), str_member(row, "notice_version"),
             str_member(row, "purpose"), now});
      }
      res.status = 201;
      return;
    }
    if (table == "feedback") {
      for (const auto& row : rows) {
        if (str_member(row, "account_id") != account_id || str_member(row, "body").empty() ||
            str_member(row, "category").empty() || str_member(row, "app").empty())
          return send_error(res, 403, "new row violates row-level security policy for table \"feedback\"",
                            "42501");
        db_.query(
            "INSERT INTO feedback(id, account_id, app, app_version, body, category, os, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {new_uuid(), account_id, str_member(row, "app"), str_member(row, "app_version"),
             str_member(row, "body"), str_member(row, "category"), str_member(row, "os"), now});
      }
      res.status = 201;
      return;
    }
    if (table == "feedback_replies") {
      for (const auto& row : rows) {
        std::string feedback_id = str_member(row, "feedback_id");
        bool owned = !db_.query("SELECT 1 FROM feedback WHERE lower(id) = lower(?) AND account_id = ?",
                                {feedback_id, account_id})
                          .empty();
        if (!owned || str_member(row, "author_id") != account_id ||
            str_member(row, "author_type") != "person" || str_member(row, "body").empty())
          return send_error(
              res, 403, "new row violates row-level security policy for table \"feedback_replies\"", "42501");
        auto thread = db_.query("SELECT id FROM feedback WHERE lower(id) = lower(?)", {feedback_id});
        db_.query(
            "INSERT INTO feedback_replies(id, feedback_id, author_id, author_type, body, created_at) "
            "VALUES (?, ?, ?, 'person', ?, ?)",
            {new_uuid(), text(thread[0], 0), account_id, str_member(row, "body"), now});
      }
      res.status = 201;
      return;
    }
    send_error(res, 404, "relation \"public." + table + "\" does not exist", "42P01");
  }

  void patch_account(const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req);
    std::lock_guard lock(mutex_);
    auto claims = bearer(req);
    if (!claims) return send_error(res, 401, "JWT expired", "PGRST301");
    if (eq_filter(req, "id") != claims->sub) return send_error(res, 403, "permission denied", "42501");
    std::string language = body ? str_member(*body, "language") : "";
    if (language != "es" && language != "en") return send_error(res, 400, "invalid language", "23514");
    db_.query("UPDATE accounts SET language = ? WHERE id = ?", {language, claims->sub});
    res.status = 204;
  }

  // ---- Test control ----------------------------------------------------------------------------

  void install_test_control(httplib::Server& server) {
    server.Post("/_test/fail", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = json_body(req);
      if (!body || !body->is_object()) return send_error(res, 400, "invalid fault");
      Fault f;
      f.method = str_member(*body, "method");
      f.path = str_member(*body, "path");
      f.status = body->value("status", 0);
      f.body = body->value("body", std::string());
      f.delay_ms = body->value("delay_ms", 0L);
      f.cut_off = body->value("cut_off", false);
      f.pad_to = body->value("pad_to", size_t{0});
      f.times = body->value("times", -1);
      std::lock_guard lock(mutex_);
      faults_.push_back(std::move(f));
      res.status = 204;
    });
    server.Post("/_test/clear_faults", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      faults_.clear();
      res.status = 204;
    });
    server.Get("/_test/requests", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      send_json(res, 200, json(requests_));
    });
    server.Post("/_test/clear_requests", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      requests_.clear();
      res.status = 204;
    });
    server.Post("/_test/policy", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = json_body(req);
      if (!body || !body->is_object()) return send_error(res, 400, "invalid policy");
      json blocked = body->value("blocked_versions", json::array());
      std::lock_guard lock(mutex_);
      db_.query("INSERT OR REPLACE INTO app_policy(app, min_version, blocked_versions) VALUES (?, ?, ?)",
                {str_member(*body, "app"), body->value("min_version", std::string("0.0.0")), blocked.dump()});
      res.status = 204;
    });
    server.Post("/_test/legal", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = json_body(req);
      if (!body || !body->is_object()) return send_error(res, 400, "invalid document");
      std::lock_guard lock(mutex_);
      std::string id =
          add_document(str_member(*body, "kind"), str_member(*body, "version"), str_member(*body, "language"),
                       str_member(*body, "title"), str_member(*body, "body"));
      send_json(res, 200, {{"id", id}});
    });
    server.Post("/_test/accept_all", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = json_body(req);
      std::lock_guard lock(mutex_);
      std::string account_id = account_for(body ? str_member(*body, "email") : "", "email", false);
      if (account_id.empty()) return send_error(res, 404, "no such account");
      db_.query(
          "INSERT OR IGNORE INTO legal_acceptances(account_id, document_id, age_confirmed, accepted_at) "
          "SELECT ?, id, 1, ? FROM legal_documents WHERE current = 1",
          {account_id, iso_time(now_micros())});
      db_.query("UPDATE accounts SET age_confirmed = 1 WHERE id = ?", {account_id});
      res.status = 204;
    });
    server.Post("/_test/revoke_sessions", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = json_body(req);
      std::lock_guard lock(mutex_);
      std::string account_id = account_for(body ? str_member(*body, "email") : "", "email", false);
      db_.query("UPDATE sessions SET revoked = 1 WHERE account_id = ?", {account_id});
      res.status = 204;
    });
    server.Post("/_test/revoke_device", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = json_body(req);
      std::lock_guard lock(mutex_);
      db_.query("UPDATE devices SET revoked_at = ? WHERE id = ?",
                {iso_time(now_micros()), body ? str_member(*body, "device_id") : ""});
      res.status = 204;
    });
    server.Post("/_test/notice", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = json_body(req);
      if (!body || !body->is_object()) return send_error(res, 400, "invalid notice");
      std::lock_guard lock(mutex_);
      std::string id = new_uuid();
      auto link = opt_member(*body, "link");
      db_.query("INSERT INTO notices(id, kind, title, body, link, visible_from) VALUES (?, ?, ?, ?, ?, ?)",
                {id, str_member(*body, "kind"), str_member(*body, "title"), str_member(*body, "body"),
                 link ? SqlValue(*link) : SqlValue(nullptr), str_member(*body, "visible_from")});
      send_json(res, 200, {{"id", id}});
    });
    server.Post("/_test/staff_reply", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = json_body(req);
      if (!body || !body->is_object()) return send_error(res, 400, "invalid reply");
      std::lock_guard lock(mutex_);
      db_.query(
          "INSERT INTO feedback_replies(id, feedback_id, author_type, body, created_at) "
          "VALUES (?, ?, 'staff', ?, ?)",
          {new_uuid(), str_member(*body, "feedback_id"), str_member(*body, "body"), iso_time(now_micros())});
      res.status = 204;
    });
    // A thread's status as staff set it: one of the four the program accepts.
    server.Post("/_test/feedback_status", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = json_body(req);
      std::string status = body ? str_member(*body, "status") : "";
      if (status != "new" && status != "in_progress" && status != "answered" && status != "closed")
        return send_error(res, 400, "invalid status");
      std::lock_guard lock(mutex_);
      db_.query("UPDATE feedback SET status = ? WHERE lower(id) = lower(?)",
                {status, str_member(*body, "feedback_id")});
      res.status = 204;
    });
    server.Get("/_test/otp", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto it = last_codes_.find(req.get_param_value("email"));
      if (it == last_codes_.end()) return send_error(res, 404, "no code");
      send_json(res, 200, {{"code", it->second}});
    });
    server.Post("/_test/access_ttl", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = json_body(req);
      std::lock_guard lock(mutex_);
      access_ttl_ = body ? body->value("seconds", access_ttl_) : access_ttl_;
      res.status = 204;
    });
  }

  std::mutex mutex_;
  Db db_;  // guarded by mutex_
  std::string secret_;
  std::string publishable_key_;
  std::string callback_scheme_;
  long access_ttl_;  // guarded by mutex_
  bool test_control_;
  std::vector<Fault> faults_;                      // guarded by mutex_
  std::vector<json> requests_;                     // guarded by mutex_
  std::map<std::string, std::string> last_codes_;  // guarded by mutex_
};

}  // namespace

int run_service(const ServiceOptions& options) {
  // SIGINT and SIGTERM are taken by one waiting thread, so stopping never runs in a signal handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  if (!options.log_path.empty()) {
    // The service's own log (one-time codes included) is private to the user who runs it.
    int fd = ::open(options.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0 || ::dup2(fd, STDERR_FILENO) < 0) {
      std::fprintf(stderr, "[account-service] cannot open the log %s\n", options.log_path.c_str());
      return 1;
    }
    ::close(fd);
  }
  Service service(options);
  httplib::Server server;
  server.set_payload_max_length(1 << 20);
  service.install(server);
  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    log_line("cannot listen on 127.0.0.1:" + std::to_string(options.port));
    return 1;
  }
  if (!options.port_file.empty()) {
    std::string tmp = options.port_file + ".tmp";
    {
      std::ofstream out(tmp);
      out << port << "\n";
    }
    std::rename(tmp.c_str(), options.port_file.c_str());
  }
  if (options.ready_fd >= 0) {
    std::string line = std::to_string(port) + "\n";
    (void)!::write(options.ready_fd, line.data(), line.size());
    ::close(options.ready_fd);
  }
  std::thread stopper([&server, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    server.stop();
  });
  log_line("listening on http://127.0.0.1:" + std::to_string(port));
  bool ok = server.listen_after_bind();
  if (stopper.joinable()) {
    // listen ended on its own: wake the waiting thread so it can be joined.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
  }
  return ok ? 0 : 1;
}

}  // namespace vq::account_service
