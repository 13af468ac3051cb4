#include "vq/desktop/account/account_otp.h"

#include "command_guard.h"
#include "vq/core/account/account_util.h"
#include "vq/desktop/account/account_check.h"
#include "vq/desktop/account/account_service.h"
#include "vq/desktop/account/account_signin.h"

namespace vq::account {
namespace {

constexpr auto kCodeLifetime = std::chrono::seconds(600);

// Unicode White_Space in UTF-8, as the trimming of addresses and codes needs.
size_t white_space_prefix(std::string_view s) {
  static constexpr std::string_view kMulti[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                                "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                                "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (s.empty()) return 0;
  char c = s[0];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto m : kMulti)
    if (s.starts_with(m)) return m.size();
  // U+2000..U+200A
  if (s.size() >= 3 && s[0] == '\xE2' && s[1] == '\x80' && static_cast<unsigned char>(s[2]) >= 0x80 &&
      static_cast<unsigned char>(s[2]) <= 0x8A)
    return 3;
  return 0;
}

size_t white_space_suffix(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    std::string_view tail = s.substr(s.size() - n);
    if (white_space_prefix(tail) == n) return n;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view s) {
  while (size_t n = white_space_prefix(s)) s.remove_prefix(n);
  while (size_t n = white_space_suffix(s)) s.remove_suffix(n);
  return s;
}

std::string normalize_email(std::string_view raw) {
  std::string out(trim_white_space(raw));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Result<void> fail_code(std::string_view code) { return unexpected(ErrorCode::kFailed, std::string(code)); }

}  // namespace

Result<void> send_email_code(AccountState& state, std::string_view email, std::string_view lang,
                             bool for_deletion) {
  std::string address = normalize_email(email);
  if (!is_valid_email(address)) return fail_code("invalid_email");
  VQ_TRY(PendingSignIn pending, new_pending_sign_in(state, SignInMethod::kEmail));
  pending.email = address;
  pending.for_deletion = for_deletion;
  std::string redirect;
  if (for_deletion) {
    if (lang != "es" && lang != "en") return fail_code("invalid_language");
    redirect = state.config().scheme + "://auth/delete?lang=" + std::string(lang);
  } else {
    redirect = callback_url(state.config().scheme, pending.state);
  }
  HttpRequest request;
  request.method = "POST";
  request.url = service_url(state, "auth/v1/otp?redirect_to=" + form_urlencode(redirect));
  if (!check_service_url(request.url)) return fail_code("bad endpoint");
  nlohmann::ordered_json body;
  body["code_challenge"] = pkce_challenge(pending.verifier);
  body["code_challenge_method"] = "s256";
  body["create_user"] = !for_deletion;
  body["email"] = address;
  request.body = body.dump();
  request.headers.emplace_back("content-type", "application/json");

  std::optional<std::string> noted;
  {
    auto f = state.lock();
    if (f->pending) noted = f->pending->state;
  }
  auto reply = send_backend_request(state, std::move(request));
  {
    auto f = state.lock();
    std::optional<std::string> now_pending;
    if (f->pending) now_pending = f->pending->state;
    // The newest start wins: a sign-in begun while this request was under way is kept.
    if (reply && now_pending == noted) f->pending = std::move(pending);
  }
  emit_account_status(state);
  if (!reply) return fail_code(reply.error().code());
  return {};
}

CommandResult account_email_send(AccountState& state, const CommandArgs& args) {
  return detail::guard_command("account_email_send", [&]() -> CommandResult {
    VQ_TRY(std::string email, args.required("email", json::read_string));
    auto sent = send_email_code(state, email, "es", false);
    if (!sent) return detail::fail_with(sent.error().message);
    return detail::null_answer();
  });
}

CommandResult account_email_verify(AccountState& state, const CommandArgs& args) {
  return detail::guard_command("account_email_verify", [&]() -> CommandResult {
    VQ_TRY(std::string raw, args.required("code", json::read_string));
    std::string_view code = trim_white_space(raw);
    bool six_digits = code.size() == 6;
    for (char c : code) six_digits = six_digits && c >= '0' && c <= '9';
    if (!six_digits) return detail::fail_with("invalid_code");

    std::string email;
    bool for_deletion = false;
    {
      auto f = state.lock();
      if (!f->pending || f->pending->method != SignInMethod::kEmail)
        return detail::fail_with("request_code_first");
      if (state.now() - f->pending->created_at > kCodeLifetime || f->pending->attempts >= kMaxCodeAttempts) {
        f->pending.reset();
        return detail::fail_with("request_code_first");
      }
      ++f->pending->attempts;
      email = f->pending->email.value_or("");
      for_deletion = f->pending->for_deletion;
    }

    HttpRequest request;
    request.method = "POST";
    request.url = service_url(state, "auth/v1/verify");
    nlohmann::ordered_json body;
    body["email"] = email;
    body["token"] = std::string(code);
    body["type"] = "email";
    request.body = body.dump();
    request.headers.emplace_back("content-type", "application/json");
    auto reply = send_backend_request(state, std::move(request));
    if (!reply) return detail::fail_with(reply.error().code());
    auto tokens = read_token_response(*reply);
    if (!tokens) return detail::fail_with("server");

    if (for_deletion) {
      auto checked = check_account_deletion(state, *tokens);
      emit_account_status(state);
      if (!checked) return detail::fail_with("reauth_required");
      return detail::null_answer();
    }
    start_signed_in_session(state, *tokens);
    return detail::null_answer();
  });
}

}  // namespace vq::account
