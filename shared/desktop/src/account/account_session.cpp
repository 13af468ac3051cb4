/*
 * Keeps the signed-in account in step with the service for as long as the app runs. Startup looks
 * for a stored refresh token and sets the first phase; a periodic task then syncs, and a change
 * found during a reading is parked until the reader closes. Every path works on the fields behind
 * `state.lock()` in short scopes and lets go of the lock before it publishes or calls the service.
 * Worker and timer tasks hold `state` by reference, so it must outlive them.
 */
#include "vq/desktop/account/account_session.h"

#include <thread>

#include "command_guard.h"
#include "vq/base/diag.h"
#include "vq/desktop/account/account_check.h"
#include "vq/desktop/account/account_service.h"

namespace vq::account {
namespace {

// The timer wakes ten times per watch interval. With a last check at 0 s and ticks at 290 s and
// 320 s, the first is skipped and the second syncs.
constexpr auto kWatchTick = std::chrono::seconds(30);
constexpr auto kWatchInterval = std::chrono::seconds(300);
constexpr auto kFocusInterval = std::chrono::seconds(30);

// An empty phase is not equal to kReady, so it is never due. In kReady, a missing last check is
// due at once, and an age of exactly `interval` already counts.
bool due_after(AccountState& state, std::chrono::seconds interval) {
  auto f = state.lock();
  if (f->phase != AccountPhase::kReady) return false;
  return !f->last_check_at || state.now() - *f->last_check_at >= interval;
}

nlohmann::ordered_json status_json(AccountState& state) {
  AccountStatus status;
  {
    // The snapshot is copied under the lock; the JSON is written after its release.
    auto f = state.lock();
    status = account_status_snapshot(*f, state.now(), state.config().app_version);
  }
  return write_account_status(status);
}

}  // namespace

void spawn_startup_session(AccountState& state, TaskPool& workers) {
  // Must come before the post, so that the startup task already finds a notifier to publish
  // through.
  state.set_status_notifier([](AccountState& s) { emit_account_status(s); });
  workers.post([&state] { detail::guard_task("startup session", [&] { run_startup_session(state); }); });
}

void run_startup_session(AccountState& state) {
  RefreshTokenLookup lookup = refresh_token_lookup(state);
  diag::log("account", "startup session: {}", refresh_token_lookup_name(lookup));
  switch (lookup) {
    case RefreshTokenLookup::kFound: {
      state.lock()->phase = AccountPhase::kChecking;
      check_account(state);
      return;
    }
    case RefreshTokenLookup::kMissing: {
      state.lock()->phase = AccountPhase::kSignedOut;
      break;
    }
    case RefreshTokenLookup::kUnavailable: {
      // An unreadable store is not proof of a missing token, so the phase stays kChecking with a
      // failure reason instead of becoming kSignedOut.
      auto f = state.lock();
      f->phase = AccountPhase::kChecking;
      f->check_failed = "credential_store";
      break;
    }
  }
  emit_account_status(state);
}

bool account_watch_due(AccountState& state) { return due_after(state, kWatchInterval); }
bool account_focus_refresh_due(AccountState& state) { return due_after(state, kFocusInterval); }

void run_account_watch(AccountState& state) {
  // An unset hook counts as no reading.
  bool reading = state.hooks().reading_active && state.hooks().reading_active();
  auto outcome = sync_account(state);
  if (!outcome) {
    // Only a refused session is published; other failures are logged and the watch leaves the
    // phase alone.
    if (outcome.error().is_api(AccountError::Api::kUnauthorized)) {
      emit_account_status(state);
    } else {
      diag::log("account", "watch skipped: {}", outcome.error().code());
    }
    return;
  }
  bool publish = false;
  bool deferred = false;
  {
    auto f = state.lock();
    AccountPhase phase = f->phase.value_or(AccountPhase::kReady);
    if (phase == AccountPhase::kReady) {
      // A newer sync found the account ready again, so an older parked phase must not be applied
      // later.
      f->deferred_phase.reset();
    } else if (reading) {
      // Example: kBlocked arrives during a reading. The visible phase goes back to kReady and
      // kBlocked waits in `deferred_phase`.
      f->phase = AccountPhase::kReady;
      f->deferred_phase = phase;
      deferred = true;
    } else {
      f->deferred_phase.reset();
      publish = true;
    }
  }
  if (deferred) diag::log("account", "change deferred until the reading ends");
  if (publish) emit_account_status(state);
}

std::unique_ptr<PeriodicTask> spawn_account_watch_thread(AccountState& state) {
  const auto tick = std::chrono::duration_cast<std::chrono::milliseconds>(kWatchTick);
  return std::make_unique<PeriodicTask>("account-watch", tick, tick, [&state] {
    detail::guard_task("account watch", [&] {
      if (account_watch_due(state)) run_account_watch(state);
    });
  });
}

// Skips the due test, unlike the periodic task.
void spawn_account_refresh(AccountState& state, TaskPool& workers) {
  workers.post([&state] { detail::guard_task("account refresh", [&] { run_account_watch(state); }); });
}

// The exchange empties the slot, so a parked phase is applied at most once, and it is dropped if
// the phase has since left kReady. True tells the caller that the phase changed and still needs
// publishing.
bool apply_deferred_phase_on_reader_closed(AccountState& state) {
  auto f = state.lock();
  std::optional<AccountPhase> deferred = std::exchange(f->deferred_phase, std::nullopt);
  if (!deferred || f->phase != AccountPhase::kReady) return false;
  f->phase = *deferred;
  return true;
}

void spawn_deferred_account_change(AccountState& state, TaskPool& workers) {
  workers.post([&state] {
    detail::guard_task("deferred account change", [&] {
      { std::lock_guard wait_for_renewal(state.refresh_lock()); }
      // Taking and releasing the refresh lock first makes this wait for its current holder, so the
      // status is sent after that work has ended.
      emit_account_status(state);
    });
  });
}

// The token and device entry are copied out first because `forget_session` comes last. The server
// call is best effort: local data is removed whatever it answers.
void sign_out(AccountState& state) {
  std::optional<std::string> token;
  std::optional<std::string> device_entry;
  {
    auto f = state.lock();
    if (f->session) {
      if (!f->session->access_token.empty()) token = f->session->access_token;
      // The stored device id is deleted only for a revoked device; otherwise it is left in place.
      if (f->phase == AccountPhase::kDeviceRevoked) device_entry = device_id_entry(f->session->account_id);
    }
  }
  if (device_entry) (void)delete_credential(state, *device_entry, platform::UnlockPrompt::kAllowed);
  if (token) {
    HttpRequest request;
    request.method = "POST";
    request.url = service_url(state, "auth/v1/logout?scope=local");
    request.headers.emplace_back("apikey", state.config().publishable_key);
    request.headers.emplace_back("authorization", "Bearer " + *token);
    CappedBody reply = read_body_capped(state.client(), std::move(request), kServiceReplyCap);
    bool revoked = reply.outcome == BodyOutcome::kBytes && reply.status >= 200 && reply.status <= 299;
    diag::log("account", "signed out, server revoke ok: {}", revoked ? "true" : "false");
  }
  forget_session(state);
  remove_account_cache(state.config().cache_path);
}

CommandResult account_status(AccountState& state, const CommandArgs&) {
  return guard_command("account_status", [&]() -> CommandResult { return status_json(state); });
}

CommandResult account_refresh(AccountState& state, const CommandArgs&) {
  return guard_command("account_refresh", [&]() -> CommandResult {
    // The reply is the status after the check, not the result of the check itself.
    check_account(state);
    return status_json(state);
  });
}

CommandResult account_sign_out(AccountState& state, const CommandArgs&) {
  return guard_command("account_sign_out", [&]() -> CommandResult {
    sign_out(state);
    emit_account_status(state);
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace vq::account
