#pragma once
// The account check and what it publishes: the AccountStatus the page sees and the
// "account-status" event, the account cache file with the offline restore, device registration
// and the device list, and sync_account / check_account themselves. Every function blocks its
// thread for the requests it makes (workers or the account-watch thread, never the window loop);
// each takes the state lock only for short copies and never while calling back or emitting.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vq/desktop/account/account_error.h"
#include "vq/desktop/account/account_state.h"

namespace vq::account {

// ---- Status ------------------------------------------------------------------------------------

struct AccountStatus {
  std::string phase;
  std::optional<std::string> email;
  std::optional<std::string> provider;
  std::optional<std::string> pending;
  bool pending_delete = false;
  bool delete_verified = false;
  bool offline = false;
  std::vector<LegalRef> legal;
  bool age_required = true;
  std::optional<ReleaseStatus> release;
  std::optional<std::string> device_id;
  std::vector<DeviceInfo> devices;
  std::string app_version;
  uint32_t rejections = 0;
  std::optional<std::string> last_rejection;
  bool account_deleted = false;
  bool check_failed = false;
  bool session_lost = false;
};

// Copies the status out of the locked fields.
AccountStatus account_status_snapshot(const AccountFields& fields, Instant now, std::string_view app_version);
nlohmann::ordered_json write_account_status(const AccountStatus& status);
// Tells the user-changed callback the account id (only while ready) and emits "account-status"
// to the window "main".
void emit_account_status(AccountState& state);

// ---- Cache file and offline restore ------------------------------------------------------------

struct AccountCache {
  std::string account_id;
  std::optional<std::string> email;
  AccountRecord record;
};
// Writes the cache for a ready phase and removes it for any other; a failed write only logs
// "[account] cache not saved".
void save_account_cache(AccountState& state, const std::string& account_id, const AccountRecord& record,
                        AccountPhase phase);
void remove_account_cache(const std::filesystem::path& path);
// The cache when the file is at most 16 KiB, reads strictly and validates; none otherwise.
std::optional<AccountCache> read_account_cache(const std::filesystem::path& path);
// Restores the phase and record from the cache while the service cannot be reached.
void restore_cached_account(AccountState& state);

// ---- Devices -------------------------------------------------------------------------------------

// The stored device id for the account when it is UUID text; credential_store when the store
// cannot be read (a locked or restarting keyring): the check then ends before it registers this
// installation as a new device.
AccountResult<std::optional<std::string>> read_device_id(AccountState& state, const std::string& account_id);
struct DeviceRevoked {};
using Registration = std::variant<std::string, DeviceRevoked, AccountError>;
Registration register_this_device(AccountState& state, const std::string& account_id,
                                  const std::optional<std::string>& stored_device_id);
// Empty on any failure.
std::vector<DeviceInfo> fetch_device_list(AccountState& state);
// The device list from a reply; none when it breaks a rule.
std::optional<std::vector<DeviceInfo>> read_device_list(const json::Value& reply);
// The host name, cleaned; "Linux PC" without one.
std::string device_name();

// ---- The check -----------------------------------------------------------------------------------

AccountResult<void> sync_account(AccountState& state);
// Runs sync_account and settles its outcome (after a success the consents_sync hook, on a network
// failure the offline restore, signed out when unauthorized, else check_failed), then publishes.
void check_account(AccountState& state);

}  // namespace vq::account
