/*
 * Signs a user in through the browser with PKCE. Starting creates a random verifier and state,
 * stores them as the one pending sign-in and opens the service's authorize page. The answer
 * returns as a deep link, which is parsed strictly, matched against the pending state and used
 * once; a worker then exchanges its code and the verifier for tokens. Those tokens either start a
 * session or, for a deletion check, must first prove to belong to the account already signed in.
 */
#include "vq/desktop/account/account_signin.h"

#include <array>

#include "command_guard.h"
#include "vq/base/ascii.h"
#include "vq/base/child_process.h"
#include "vq/base/diag.h"
#include "vq/base/random.h"
#include "vq/core/account/account_util.h"
#include "vq/core/encoding.h"
#include "vq/core/http_client.h"
#include "vq/desktop/account/account_check.h"
#include "vq/platform/opener.h"

namespace vq::account {
namespace {

// The age test is strict: a link arriving at exactly 600 s is accepted, a later one is expired.
constexpr auto kSignInLifetime = std::chrono::seconds(600);

// Success means the launch was handed over, not that the page loaded. "default" goes to the
// platform opener, while the two named browsers are started as child programs.
class SpawnBrowserLauncher final : public BrowserLauncher {
 public:
  Result<void> open(std::string_view browser, const std::string& url) override {
    std::string program;
    if (browser == "default") {
      if (!platform::open_url(url))
        return unexpected(ErrorCode::kUnavailable, std::string(kCouldNotOpenBrowser));
      return {};
    }
    if (browser == "edge") {
      program = "microsoft-edge";
    } else if (browser == "chrome") {
      program = "google-chrome";
    } else {
      return unexpected(ErrorCode::kInvalidInput, std::string(kUnknownBrowser));
    }
    const Result<pid_t> pid = spawn_program({program, url});
    if (!pid) return unexpected(ErrorCode::kUnavailable, std::string(kCouldNotOpenBrowser));
    // The browser lives on after the sign-in; only its exit status needs collecting.
    reap_in_background(*pid);
    return {};
  }
};

// 32 bytes are 256 bits, which at 6 bits per character take 43 characters without padding. An
// empty result means the random source failed, and callers must test for it.
std::string random_token43() {
  std::array<uint8_t, 32> bytes{};
  if (!random_fill(bytes)) return {};
  return base64url_encode(bytes);
}

// Every byte is examined so the time taken tells nothing about where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b) {
  // Equal sizes are needed before `b` can be indexed with the length of `a`. The states compared
  // here have a fixed length, so the early return gives away nothing about their content.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Tokens do not belong in a callback that carries only a code, so these names get their own
// rejection reason, apart from other unknown parameters.
bool is_token_param(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kNames = {
      "access_token", "refresh_token", "provider_token", "provider_refresh_token",
      "id_token",     "token",         "token_hash"};
  for (auto n : kNames)
    if (n == name) return true;
  return false;
}

}  // namespace

std::unique_ptr<BrowserLauncher> make_spawn_browser_launcher() {
  return std::make_unique<SpawnBrowserLauncher>();
}

// The state travels inside the redirect address and so comes back in the deep link. Only the
// challenge derived from the verifier is sent; the verifier itself stays here until the code
// exchange. `base_url` has lost its trailing slashes in `AccountState::create`, so the path can
// start with one.
std::string authorize_url(const AccountConfig& config, std::string_view provider, std::string_view verifier,
                          std::string_view state) {
  return config.base_url + "/auth/v1/authorize?provider=" + form_urlencode(provider) +
         "&redirect_to=" + form_urlencode(callback_url(config.scheme, state)) +
         "&code_challenge=" + pkce_challenge(verifier) + "&code_challenge_method=s256";
}

// Only builds the value; the caller stores it. State and verifier are drawn separately, so the
// state seen in the address reveals nothing about the verifier.
Result<PendingSignIn> new_pending_sign_in(AccountState& state, SignInMethod method) {
  PendingSignIn pending;
  pending.method = method;
  pending.verifier = random_token43();
  pending.state = random_token43();
  if (pending.verifier.empty() || pending.state.empty())
    return unexpected(ErrorCode::kUnavailable, "no random source");
  pending.created_at = state.now();
  return pending;
}

Result<void> start_oauth_sign_in(AccountState& state, BrowserLauncher& launcher, SignInMethod method,
                                 std::string_view provider, std::string_view browser) {
  // Checked before anything is stored, so an unknown browser name leaves an earlier pending
  // sign-in untouched.
  if (browser != "default" && browser != "edge" && browser != "chrome")
    return unexpected(ErrorCode::kInvalidInput, std::string(kUnknownBrowser));
  VQ_TRY(PendingSignIn pending, new_pending_sign_in(state, method));
  // Built before the move below, which empties the strings it reads.
  std::string url = authorize_url(state.config(), provider, pending.verifier, pending.state);
  // Stored before the browser opens, because the callback may arrive on another thread before
  // `open` returns. This replaces any earlier pending sign-in, whose link will then fail the state
  // match.
  state.lock()->pending = std::move(pending);
  if (!launcher.open(browser, url))
    return unexpected(ErrorCode::kUnavailable, std::string(kCouldNotOpenBrowser));
  emit_account_status(state);
  return {};
}

namespace {
CommandResult start_command(AccountState& state, BrowserLauncher& launcher, const CommandArgs& args,
                            SignInMethod method, std::string_view provider) {
  return guard_command("sign-in start", [&]() -> CommandResult {
    VQ_TRY(std::string browser, args.required("browser", json::read_string));
    auto started = start_oauth_sign_in(state, launcher, method, provider, browser);
    if (!started) return unexpected(started.error().message);
    return detail::null_answer();
  });
}
}  // namespace

CommandResult account_start_google(AccountState& state, BrowserLauncher& launcher, const CommandArgs& args) {
  return start_command(state, launcher, args, SignInMethod::kGoogle, "google");
}

CommandResult account_start_microsoft(AccountState& state, BrowserLauncher& launcher,
                                      const CommandArgs& args) {
  // The service is asked for this provider as "azure", while the pending sign-in records
  // kMicrosoft.
  return start_command(state, launcher, args, SignInMethod::kMicrosoft, "azure");
}

// Accepts one exact link shape and names the first rule that is broken, so the order of the checks
// decides which reason is reported. Nothing is compared with the pending sign-in here.
std::variant<CallbackParams, CallbackRejection> parse_callback_link(std::string_view link,
                                                                    std::string_view scheme) {
  using R = CallbackRejection;
  if (link.size() > kMaxDeepLinkBytes) return R::kTooLong;
  // The application's scheme is not a special one, so its host is opaque: compared as written.
  auto colon = link.find("://");
  if (colon == std::string_view::npos || !ascii::iequals(link.substr(0, colon), scheme))
    return R::kNotCallback;
  std::string_view rest = link.substr(colon + 3);
  // The fragment is cut off before the query is sought, since a '?' after '#' belongs to the
  // fragment: "auth/callback#a?b" has the fragment "a?b" and no query.
  size_t hash = rest.find('#');
  std::optional<std::string_view> fragment;
  if (hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  // For "auth/callback?code=A&state=B" the '?' is at index 13, leaving "auth/callback" as `rest`
  // and "code=A&state=B" as the query.
  size_t question = rest.find('?');
  std::optional<std::string_view> query;
  if (question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  // Host "auth" with nothing else in the authority (no user, password or port), path "/callback".
  if (rest != "auth/callback") return R::kNotCallback;
  // Tested after host and path, so foreign links are still reported as kNotCallback. A bare '#' at
  // the end is enough to be refused.
  if (fragment) return R::kFragment;

  std::optional<std::string> code;
  std::optional<std::string> state;
  bool provider_error = false;
  if (query && !query->empty()) {
    std::string_view q = *query;
    // "code=A&&state=B" gives the pieces "code=A", "" and "state=B". The last piece has no '&', so
    // `substr` takes the whole remainder and the loop ends.
    while (true) {
      size_t amp = q.find('&');
      std::string_view pair = q.substr(0, amp);
      // Empty pieces between separators are no pairs, as form-urlencoded parsing skips them.
      if (!pair.empty()) {
        size_t eq = pair.find('=');
        // Names are decoded before they are compared, so "c%6Fde" is also "code" and cannot slip
        // past the duplicate test.
        std::string name = percent_decode(pair.substr(0, eq), true);
        std::string value =
            eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
        if (name == "code" || name == "state") {
          auto& slot = name == "code" ? code : state;
          // A repeat is refused even if both values agree, so there is never a choice between two.
          if (slot) return R::kDuplicateParam;
          slot = std::move(value);
        } else if (name == "error" || name == "error_code" || name == "error_description") {
          // Only noted for now: a token, duplicate or unknown parameter later in the query still
          // takes precedence.
          provider_error = true;
        } else if (is_token_param(name)) {
          return R::kTokenParam;
        } else {
          return R::kUnexpectedParam;
        }
      }
      if (amp == std::string_view::npos) break;
      q = q.substr(amp + 1);
    }
  }
  // Comes before the missing-parameter test because an error answer need not carry a code.
  if (provider_error) return R::kProviderError;
  if (!code || !state) return R::kMissingParam;
  if (!is_uuid_text(*code)) return R::kBadCode;
  if (!is_token43(*state)) return R::kBadState;
  return CallbackParams{std::move(*code), std::move(*state)};
}

void reject_deep_link(AccountState& state, CallbackRejection reason) {
  diag::log("account", "deep link rejected: {}", callback_rejection_name(reason));
  {
    auto f = state.lock();
    // Stops at the maximum instead of wrapping to 0.
    if (f->rejections != UINT32_MAX) ++f->rejections;
    f->last_rejection = reason;
  }
  emit_account_status(state);
}

void handle_deep_link(AccountState& state, TaskPool& workers, std::string_view link,
                      const std::function<void()>& show_main) {
  detail::guard_task("deep link", [&] {
    auto parsed = parse_callback_link(link, state.config().scheme);
    if (auto* reason = std::get_if<CallbackRejection>(&parsed)) return reject_deep_link(state, *reason);
    auto params = std::get<CallbackParams>(std::move(parsed));
    std::optional<CallbackRejection> refused;
    std::optional<PendingSignIn> taken;
    {
      // Match and removal happen under one lock, so if the same link is delivered twice, only one
      // delivery takes the pending sign-in; the other gets kNoPending.
      auto f = state.lock();
      Instant now = state.now();
      if (!f->pending) {
        refused = CallbackRejection::kNoPending;
      } else if (!constant_time_equal(f->pending->state, params.state)) {
        // A mismatch leaves the pending sign-in in place, so a stray link cannot cancel the one in
        // progress. An expired one is dropped.
        refused = CallbackRejection::kStateMismatch;
      } else if (now - f->pending->created_at > kSignInLifetime) {
        refused = CallbackRejection::kExpired;
        f->pending.reset();
      } else {
        taken = std::exchange(f->pending, std::nullopt);
      }
    }
    if (refused) return reject_deep_link(state, *refused);
    diag::log("account", "deep link accepted");
    if (show_main) show_main();
    // The exchange calls the service, so it runs on a worker. Code and verifier are moved into the
    // task because the locals end with this call.
    workers.post([&state, code = std::move(params.code), verifier = std::move(taken->verifier),
                  for_deletion = taken->for_deletion] {
      detail::guard_task("sign-in completion",
                         [&] { complete_sign_in(state, code, verifier, for_deletion); });
    });
  });
}

// Confirms that the person who just signed in owns the current account. No session, no readable
// subject or a malformed one all count as a different account.
Result<void> check_account_deletion(AccountState& state, const TokenResponse& tokens) {
  std::optional<std::string> current;
  {
    auto f = state.lock();
    if (f->session) current = f->session->account_id;
  }
  auto sub = jwt_claim(tokens.access_token, "sub");
  // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  bool same =
      current && sub && is_uuid_text(*sub) && current->size() == 36 && constant_time_equal(*current, *sub);
  // Returns before `start_session`, so the other account's tokens never replace the current
  // session.
  if (!same) {
    state.lock()->pending.reset();
    return unexpected(ErrorCode::kFailed, std::string(kDeletionCheckOtherAccount));
  }
  VQ_TRY_VOID(start_session(state, tokens));
  auto f = state.lock();
  f->pending.reset();
  // Stamped only once the new session has started; `reset_to_signed_out` clears it again.
  f->delete_verified_at = state.now();
  return {};
}

void complete_sign_in(AccountState& state, const std::string& code, const std::string& verifier,
                      bool for_deletion) {
  nlohmann::ordered_json body;
  body["auth_code"] = code;
  body["code_verifier"] = verifier;
  auto tokens = request_token(state, "pkce", body);
  if (!tokens) {
    diag::log("account", "code exchange failed: {}", tokens.error().code());
    emit_account_status(state);
    return;
  }
  // A deletion check ends here, without the phase change and account check of a normal sign-in.
  if (for_deletion) {
    auto checked = check_account_deletion(state, *tokens);
    if (!checked) diag::log("account", "{}", checked.error().message);
    emit_account_status(state);
    return;
  }
  start_signed_in_session(state, *tokens);
}

void start_signed_in_session(AccountState& state, const TokenResponse& tokens) {
  if (!start_session(state, tokens)) {
    diag::log("account", "session_start_failed");
    emit_account_status(state);
    return;
  }
  diag::log("account", "signed in");
  {
    auto f = state.lock();
    // The callback already took its own pending sign-in, so this drops one started while the
    // exchange was running. The flags below are leftovers of an earlier session and must be gone
    // before the first publish.
    f->pending.reset();
    f->offline = false;
    f->account_deleted = false;
    f->session_lost = false;
    f->phase = AccountPhase::kChecking;
  }
  // Published twice: first to show kChecking while the check runs, then to show what it found.
  emit_account_status(state);
  check_account(state);
  emit_account_status(state);
}

}  // namespace vq::account
