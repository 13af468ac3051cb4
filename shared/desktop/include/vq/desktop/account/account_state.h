#pragma once
// AccountState: everything the account module knows at run time, one instance per application.
// The shell creates it once at start-up with the account service settings, the account HTTP
// client, the credential store, the event sink, the clock and the two application callbacks, and
// keeps it until exit. Any thread may use it: the fields live behind one lock that is held only to
// copy values in or out (never across a request, a file access, a callback or an emission).
// refresh_lock() serialises access-token renewals and is always taken before the state lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq/base/clock.h"
#include "vq/base/event_sink.h"
#include "vq/base/result.h"
#include "vq/core/account/account_record.h"
#include "vq/core/account/account_util.h"
#include "vq/core/http_client.h"
#include "vq/platform/credential_store.h"

namespace vq::account {

// Instants are readings of the clock that keeps counting across suspend, so token expiry and the
// sign-in and deletion windows are not stretched by a sleeping laptop.
using Instant = std::chrono::nanoseconds;

enum class AccountPhase {
  kSignedOut,
  kChecking,
  kNeedsTerms,
  kDeviceRevoked,
  kUpdateRequired,
  kBlocked,
  kReady
};
std::string_view phase_name(AccountPhase phase);

enum class SignInMethod { kGoogle, kMicrosoft, kEmail };
std::string_view sign_in_method_name(SignInMethod method);

enum class CallbackRejection {
  kTooLong,
  kNotCallback,
  kFragment,
  kTokenParam,
  kUnexpectedParam,
  kDuplicateParam,
  kMissingParam,
  kBadCode,
  kBadState,
  kProviderError,
  kNoPending,
  kStateMismatch,
  kExpired,
};
std::string_view callback_rejection_name(CallbackRejection rejection);

struct AccountSession {
  std::string access_token;
  std::string account_id;  // the token's "sub" claim, UUID text
  std::optional<std::string> email;
  std::optional<std::string> provider;
  Instant expires_at{0};
};

struct PendingSignIn {
  std::string verifier;
  std::string state;
  std::optional<std::string> email;
  Instant created_at{0};
  bool for_deletion = false;
  SignInMethod method = SignInMethod::kGoogle;
  uint8_t attempts = 0;
};

struct DeviceInfo {
  std::string id;
  std::string name;
  std::string os;
  std::string app_version;
  std::string last_seen_at;
  bool operator==(const DeviceInfo&) const = default;
};

// The mutable account data; reachable only through AccountState::lock().
struct AccountFields {
  std::optional<AccountSession> session;
  std::optional<PendingSignIn> pending;
  std::optional<AccountRecord> last_record;
  std::optional<ReleaseStatus> release;
  std::vector<DeviceInfo> devices;
  std::optional<std::string> device_id;
  std::optional<AccountPhase> phase;  // none: undecided
  std::optional<AccountPhase> deferred_phase;
  std::optional<Instant> last_check_at;
  uint64_t generation = 0;
  std::optional<std::string> check_failed;
  std::optional<Instant> delete_verified_at;
  uint32_t rejections = 0;
  std::optional<CallbackRejection> last_rejection;
  bool offline = false;
  bool account_deleted = false;
  bool session_lost = false;

  // No session, phase signed out, no record, verdict, devices, device id, deletion verification
  // or pending sign-in; the generation moves on. Flags and check bookkeeping stay.
  void reset_to_signed_out();
};

// The account service and product values the module needs.
struct AccountConfig {
  std::string base_url;         // without a trailing slash; https, or http to a loopback host
  std::string publishable_key;  // sent as "apikey" on every request
  std::string app_key;          // "quilex"
  std::string app_version;
  std::string scheme;  // the deep-link scheme
  std::string os_text = "Linux (x86_64)";
  std::filesystem::path cache_path;  // "account-cache.json" in the data folder
};

class AccountState;

// This build's settings: the service address and key of the build, the product's key, version and
// deep-link scheme, and the given cache path. For local runs and tests, VELMORA_QUILEX_ACCOUNT_URL
// (with VELMORA_QUILEX_ACCOUNT_KEY) points the program at another account service, but only at one
// on a loopback address; any other value is ignored with a "[account]" line.
AccountConfig account_config_from_build(std::filesystem::path cache_path);

// The application's callbacks. user_changed is told the signed-in account id (or none) on every
// publication; reading_active answers whether a reader window is open. Both are called without
// the account lock.
struct AccountHooks {
  std::function<void(const std::optional<std::string>& user)> user_changed;
  std::function<bool()> reading_active;
  // Called after every successful account check to start the consents synchronisation; it must
  // post its work and return at once. May be empty.
  std::function<void(AccountState&)> consents_sync;
  // How the credential-store retry waits; tests replace it so nothing really sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
};

class AccountState {
 public:
  // Fails with "insecure service address: {url}" when the base URL is neither https nor loopback.
  static Result<std::unique_ptr<AccountState>> create(AccountConfig config,
                                                      std::unique_ptr<HttpClient> client,
                                                      platform::CredentialStore& store, EventSink& events,
                                                      const Clock& clock, AccountHooks hooks);
  AccountState(const AccountState&) = delete;
  AccountState& operator=(const AccountState&) = delete;

  class Locked {
   public:
    explicit Locked(AccountState& s) : lock_(s.mutex_), fields_(s.fields_) {}
    AccountFields* operator->() { return &fields_; }
    AccountFields& operator*() { return fields_; }

   private:
    std::unique_lock<std::mutex> lock_;
    AccountFields& fields_;
  };
  // Exclusive access to the fields until the returned value goes away. A holder that throws
  // releases the lock and leaves the fields usable: the account lock is never treated as broken.
  Locked lock() { return Locked(*this); }
  std::mutex& refresh_lock() { return refresh_mutex_; }
  // Held by every writer of the session across its check, its credential-store write and its
  // change of the fields, so that the stored refresh token and the session in memory always
  // belong to the same sign-in. Order: refresh lock, then this, then the fields lock.
  std::mutex& session_store_lock() { return session_store_mutex_; }

  const AccountConfig& config() const { return config_; }
  HttpClient& client() { return *client_; }
  platform::CredentialStore& store() { return store_; }
  EventSink& events() { return events_; }
  const Clock& clock() const { return clock_; }
  Instant now() const { return clock_.boottime(); }
  const AccountHooks& hooks() const { return hooks_; }

  // The first setting wins; later ones are ignored.
  void set_status_notifier(std::function<void(AccountState&)> notifier);
  // Calls the notifier when one is set; the caller must not hold the state lock.
  void notify_status();

 private:
  AccountState(AccountConfig config, std::unique_ptr<HttpClient> client, platform::CredentialStore& store,
               EventSink& events, const Clock& clock, AccountHooks hooks);

  const AccountConfig config_;
  const std::unique_ptr<HttpClient> client_;
  platform::CredentialStore& store_;
  EventSink& events_;
  const Clock& clock_;
  const AccountHooks hooks_;

  std::mutex mutex_;
  AccountFields fields_;  // guarded by mutex_
  std::mutex refresh_mutex_;
  std::mutex session_store_mutex_;
  std::mutex notifier_mutex_;
  std::function<void(AccountState&)> status_notifier_;  // guarded by notifier_mutex_
};

}  // namespace vq::account
