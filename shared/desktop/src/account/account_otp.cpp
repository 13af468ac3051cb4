/*
 * Handles codes sent by email, both for signing in and as proof before an account is deleted.
 * send_email_code requests the code and, on success, keeps the started attempt in the pending
 * field of the shared state. account_email_verify needs that entry: it counts a try against it,
 * sends the code to the service, and then either starts a session or hands the tokens to
 * check_account_deletion. The entry's for_deletion flag, set at sending time, decides between the
 * two.
 */
#include "vq/desktop/account/account_otp.h"

#include "command_guard.h"
#include "vq/base/ascii.h"
#include "vq/base/json_text.h"
#include "vq/core/account/account_util.h"
#include "vq/core/text_rules.h"
#include "vq/desktop/account/account_check.h"
#include "vq/desktop/account/account_service.h"
#include "vq/desktop/account/account_signin.h"

namespace vq::account {
namespace {

// Measured from the pending entry's created_at; an entry exactly 600 seconds old is still
// accepted.
constexpr auto kCodeLifetime = std::chrono::seconds(600);

std::string normalize_email(std::string_view raw) { return ascii::lower(text::trim(raw)); }

}  // namespace

// account_email_send and account_delete_send_code pass this error's message on as their own error,
// so its wording is part of what their callers receive.
Result<void> send_email_code(AccountState& state, std::string_view email, std::string_view lang,
                             bool for_deletion) {
  std::string address = normalize_email(email);
  if (!is_valid_email(address)) return unexpected("invalid_email");
  VQ_TRY(PendingSignIn pending, new_pending_sign_in(state, SignInMethod::kEmail));
  pending.email = address;
  pending.for_deletion = for_deletion;
  std::string redirect;
  if (for_deletion) {
    if (lang != "es" && lang != "en") return unexpected("invalid_language");
    redirect = state.config().scheme + "://auth/delete?lang=" + std::string(lang);
  } else {
    // The sign-in address is built from pending.state, while the deletion address above carries
    // only the language.
    redirect = callback_url(state.config().scheme, pending.state);
  }
  HttpRequest request;
  request.method = "POST";
  request.url = service_url(state, "auth/v1/otp?redirect_to=" + form_urlencode(redirect));
  if (!check_service_url(request.url)) return unexpected("bad endpoint");
  nlohmann::ordered_json body;
  // Only the challenge derived from the verifier is sent; the verifier itself stays in pending.
  body["code_challenge"] = pkce_challenge(pending.verifier);
  body["code_challenge_method"] = "s256";
  // A sign-in may create the user, but a code meant for deletion must not create an account.
  body["create_user"] = !for_deletion;
  body["email"] = address;
  request.body = compact_json(body);
  request.headers.emplace_back("content-type", "application/json");

  std::optional<std::string> noted;
  {
    // Notes which attempt was pending before the request, as the lock is not held across it. If A
    // was pending and B has taken its place by the time the reply arrives, the two differ and B
    // stays. Two empty values compare equal, so a first attempt is stored.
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
  if (!reply) return unexpected(std::string(reply.error().code()));
  return {};
}

CommandResult account_email_send(AccountState& state, const CommandArgs& args) {
  return guard_command("account_email_send", [&]() -> CommandResult {
    VQ_TRY(std::string email, args.required("email", json::read_string));
    // The language is read only for deletion, so the value given here has no effect.
    auto sent = send_email_code(state, email, "es", false);
    if (!sent) return unexpected(sent.error().message);
    return detail::null_answer();
  });
}

CommandResult account_email_verify(AccountState& state, const CommandArgs& args) {
  return guard_command("account_email_verify", [&]() -> CommandResult {
    VQ_TRY(std::string raw, args.required("code", json::read_string));
    std::string_view code = text::trim(raw);
    // Counted after trimming: " 123456 " passes, while "12345" is refused here without using up a
    // try.
    bool six_digits = code.size() == 6;
    for (char c : code) six_digits = six_digits && c >= '0' && c <= '9';
    if (!six_digits) return unexpected("invalid_code");

    std::string email;
    bool for_deletion = false;
    {
      auto f = state.lock();
      if (!f->pending || f->pending->method != SignInMethod::kEmail) return unexpected("request_code_first");
      // An entry that is too old or out of tries is dropped, so the user has to ask for a new
      // code.
      if (state.now() - f->pending->created_at > kCodeLifetime || f->pending->attempts >= kMaxCodeAttempts) {
        f->pending.reset();
        return unexpected("request_code_first");
      }
      // Counted before the request is sent, so a try is used up even if the network fails, and
      // parallel calls cannot share one.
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
    request.body = compact_json(body);
    request.headers.emplace_back("content-type", "application/json");
    auto reply = send_backend_request(state, std::move(request));
    if (!reply) return unexpected(std::string(reply.error().code()));
    auto tokens = read_token_response(*reply);
    if (!tokens) return unexpected("server");

    // A deletion check does not go on to start_signed_in_session. The status is emitted before the
    // result is tested, so it goes out after a failed check too.
    if (for_deletion) {
      auto checked = check_account_deletion(state, *tokens);
      emit_account_status(state);
      if (!checked) return unexpected("reauth_required");
      return detail::null_answer();
    }
    start_signed_in_session(state, *tokens);
    return detail::null_answer();
  });
}

}  // namespace vq::account
