/*
 * Holds the account state shared by the sign-in, session and command code, with its configuration
 * and outside services. `create` is the way in: it checks and tidies the configuration before
 * building the object. The status notifier has a mutex of its own, apart from the lock on the
 * account fields. The name functions turn enum values into fixed texts.
 */
#include "vq/desktop/account/account_state.h"

#include <array>
#include <cstdlib>
#include <thread>

#include "vq/base/diag.h"
#include "vq/desktop/product.h"

namespace vq::account {

// The enum value is the index, so value 6 gives "ready". The order here must follow the enum, and
// a new value needs a name at the same position; the two functions below work the same way.
std::string_view phase_name(AccountPhase phase) {
  static constexpr std::array<std::string_view, 7> kNames{
      "signed_out", "checking", "needs_terms", "device_revoked", "update_required", "blocked", "ready"};
  return kNames[static_cast<size_t>(phase)];
}

std::string_view sign_in_method_name(SignInMethod method) {
  static constexpr std::array<std::string_view, 3> kNames{"google", "microsoft", "email"};
  return kNames[static_cast<size_t>(method)];
}

std::string_view callback_rejection_name(CallbackRejection rejection) {
  static constexpr std::array<std::string_view, 13> kNames{
      "too_long",        "not_callback",   "fragment", "token_param", "unexpected_param",
      "duplicate_param", "missing_param",  "bad_code", "bad_state",   "provider_error",
      "no_pending",      "state_mismatch", "expired"};
  return kNames[static_cast<size_t>(rejection)];
}

AccountConfig account_config_from_build(std::filesystem::path cache_path) {
  const auto& p = velmora_desktop::product();
  AccountConfig c;
  c.base_url = VQ_ACCOUNT_SERVICE_URL;
  c.publishable_key = VQ_ACCOUNT_PUBLISHABLE_KEY;
  if (auto url = loopback_override("VELMORA_QUILEX_ACCOUNT_URL", false, "account")) {
    c.base_url = std::move(*url);
    // The key is read from the environment only when the address was overridden, so setting the
    // key alone changes nothing.
    if (const char* key = std::getenv("VELMORA_QUILEX_ACCOUNT_KEY")) c.publishable_key = key;
  }
  c.app_key = std::string(p.app_key);
  c.app_version = std::string(p.version);
  // Callback links must carry this scheme, or `parse_callback_link` turns them away.
  c.scheme = std::string(p.slug);
  c.cache_path = std::move(cache_path);
  return c;
}

// Takes no lock itself, so the caller must hold it. Flags such as `offline` and `session_lost`
// keep their values.
void AccountFields::reset_to_signed_out() {
  session.reset();
  pending.reset();
  last_record.reset();
  release.reset();
  devices.clear();
  device_id.reset();
  delete_verified_at.reset();
  phase = AccountPhase::kSignedOut;
  // Grows with each reset, so a value noted earlier shows that a reset came in between.
  ++generation;
}

Result<std::unique_ptr<AccountState>> AccountState::create(AccountConfig config,
                                                           std::unique_ptr<HttpClient> client,
                                                           platform::CredentialStore& store,
                                                           EventSink& events, const Clock& clock,
                                                           AccountHooks hooks) {
  // A refused address ends here, before any state exists. The loop below then strips all trailing
  // slashes, since request paths bring their own.
  VQ_TRY_VOID(check_service_url(config.base_url));
  while (config.base_url.ends_with('/')) config.base_url.pop_back();
  if (!hooks.sleep) hooks.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return std::unique_ptr<AccountState>(
      new AccountState(std::move(config), std::move(client), store, events, clock, std::move(hooks)));
}

AccountState::AccountState(AccountConfig config, std::unique_ptr<HttpClient> client,
                           platform::CredentialStore& store, EventSink& events, const Clock& clock,
                           AccountHooks hooks)
    : config_(std::move(config)),
      client_(std::move(client)),
      store_(store),
      events_(events),
      clock_(clock),
      hooks_(std::move(hooks)) {}

void AccountState::set_status_notifier(std::function<void(AccountState&)> notifier) {
  std::lock_guard lock(notifier_mutex_);
  // The first notifier stays; later calls have no effect.
  if (!status_notifier_) status_notifier_ = std::move(notifier);
}

void AccountState::notify_status() {
  std::function<void(AccountState&)> notifier;
  {
    std::lock_guard lock(notifier_mutex_);
    // Copied under the mutex and called after its release, so a notifier can call back into these
    // two methods without deadlock.
    notifier = status_notifier_;
  }
  if (notifier) notifier(*this);
}

}  // namespace vq::account
