/*
 * Checks the signed-in account against the backend and turns the answer into the phase and status
 * shown to the page. A check notes the session it starts from, fetches the account record, decides
 * a phase, registers this device if that phase is ready, and stores the result if the session is
 * still the same. A network failure falls back on the record cached on disk, which a ready check
 * writes and a check ending in another phase removes. The state lock is taken in short scopes and
 * released before requests, file access, hooks and emissions.
 */
#include "vq/desktop/account/account_check.h"

#include <array>
#include <cerrno>
#include <climits>

#include "vq/base/diag.h"
#include "vq/base/json_text.h"
#include "vq/core/account/account_record.h"
#include "vq/core/events.h"
#include "vq/core/files.h"
#include "vq/core/strict_json.h"
#include "vq/core/utf8.h"
#include "vq/desktop/account/account_service.h"

namespace vq::account {
namespace {

using json::Kind;
using json::Value;

constexpr auto kDeleteVerifiedFor = std::chrono::seconds(540);
constexpr size_t kCacheMaxBytes = 16'384;
// A longer reply is refused whole, not cut: 101 devices give no list.
constexpr size_t kMaxDevices = 100;

// Both ends are inclusive, and the length is in bytes, so a two-byte UTF-8 letter counts as 2.
bool within(const std::string& s, size_t lo, size_t hi) { return lo <= s.size() && s.size() <= hi; }

// The first match wins. A record with pending terms and a revoked device gives kNeedsTerms; the
// revocation shows once no terms are pending.
AccountPhase decide_phase(const ReleaseStatus& release, const AccountRecord& record) {
  if (release.kind == ReleaseStatus::Kind::kBelowMinimum) return AccountPhase::kUpdateRequired;
  if (release.kind == ReleaseStatus::Kind::kBlocked) return AccountPhase::kBlocked;
  if (!record.pending_legal.empty()) return AccountPhase::kNeedsTerms;
  if (record.device_revoked) return AccountPhase::kDeviceRevoked;
  return AccountPhase::kReady;
}

// Judges the version now running, so a cached record can give another result after the app was
// updated.
ReleaseStatus release_of(const AccountState& state, const AccountRecord& record) {
  std::vector<std::pair<std::string, std::string>> blocked;
  blocked.reserve(record.blocked_versions.size());
  for (const auto& b : record.blocked_versions) blocked.emplace_back(b.version, b.reason);
  return release_status(state.config().app_version, record.min_version, blocked);
}

// The session a check started from, with the account id it found: the check stores and settles its
// outcome only while that session is still the current one, so a late answer never lands on a
// session begun meanwhile (after a sign-out, or a sign-in of another account).
struct CheckBase {
  // Copied under the same lock as the session's account id, so the two belong together.
  uint64_t generation = 0;
  // Empty until the session or the token names the account; while it is empty, the generation
  // alone decides.
  std::optional<std::string> account_id;

  // The caller holds the state lock. A check begun at generation 4 is stale once the state is at
  // 5. When the id is known, a missing session also counts as stale, even at the same generation.
  bool current(const AccountFields& f) const {
    if (f.generation != generation) return false;
    return !account_id || (f.session && f.session->account_id == *account_id);
  }
};

// The names and aliases are paired by index, and the five strings go to DeviceInfo by position, so
// a reordering must be made in both arrays and in the initialiser together.
std::optional<DeviceInfo> read_device(const Value& v) {
  static constexpr std::array<std::string_view, 5> kNames{"id", "name", "os", "app_version", "last_seen_at"};
  static constexpr std::array<std::string_view, 5> kAliases{"", "", "", "appVersion", "lastSeenAt"};
  auto f = read_string_fields(v, kNames, kAliases);
  if (!f) return std::nullopt;
  return DeviceInfo{std::move((*f)[0]), std::move((*f)[1]), std::move((*f)[2]), std::move((*f)[3]),
                    std::move((*f)[4])};
}

}  // namespace

// ---- Status ------------------------------------------------------------------------------------

AccountStatus account_status_snapshot(const AccountFields& f, Instant now, std::string_view app_version) {
  // Works on the fields passed in and takes no lock, so the caller keeps them locked for the
  // duration of the call.
  AccountStatus s;
  // A stored phase wins. Before one is decided, a held session reads as "checking" and no session
  // as "signed_out".
  if (f.phase)
    s.phase = phase_name(*f.phase);
  else
    s.phase = f.session ? "checking" : "signed_out";
  if (f.session) {
    s.email = f.session->email;
    s.provider = f.session->provider;
  }
  if (f.pending) {
    s.pending = std::string(sign_in_method_name(f.pending->method));
    s.pending_delete = f.pending->for_deletion;
  }
  if (f.delete_verified_at) {
    // A verification time ahead of `now` counts as age 0. Verified at 100 s, the status still
    // holds at 640 s (age 540) and has lapsed at 641 s.
    Instant age = now > *f.delete_verified_at ? now - *f.delete_verified_at : Instant(0);
    s.delete_verified = age <= kDeleteVerifiedFor;
  }
  s.offline = f.offline;
  if (f.last_record) {
    s.legal = f.last_record->pending_legal;
    s.age_required = f.last_record->age_required;
  }
  s.release = f.release;
  s.device_id = f.device_id;
  s.devices = f.devices;
  s.app_version = app_version;
  s.rejections = f.rejections;
  if (f.last_rejection) s.last_rejection = std::string(callback_rejection_name(*f.last_rejection));
  s.account_deleted = f.account_deleted;
  // The page learns just that the last check failed; the error code stays in the state.
  s.check_failed = f.check_failed.has_value();
  s.session_lost = f.session_lost;
  return s;
}

nlohmann::ordered_json write_account_status(const AccountStatus& s) {
  using J = nlohmann::ordered_json;
  // An ordered object keeps the keys in the order they are added here. Absent values are written
  // as null, so the set of top-level keys is the same for each status.
  J j = J::object();
  j["phase"] = s.phase;
  j["email"] = json::json_or_null(s.email);
  j["provider"] = json::json_or_null(s.provider);
  j["pending"] = json::json_or_null(s.pending);
  j["pendingDelete"] = s.pending_delete;
  j["deleteVerified"] = s.delete_verified;
  j["offline"] = s.offline;
  j["legal"] = J::array();
  for (const auto& ref : s.legal) j["legal"].push_back(legal_ref_json(ref));
  j["ageRequired"] = s.age_required;
  if (!s.release) {
    j["release"] = nullptr;
  } else {
    J r = J::object();
    // `text` means the minimum version for one kind and the block reason for the other, so each
    // kind writes its own key and kOk writes none.
    switch (s.release->kind) {
      case ReleaseStatus::Kind::kOk:
        r["status"] = "ok";
        break;
      case ReleaseStatus::Kind::kBelowMinimum:
        r["status"] = "below_minimum";
        r["min_version"] = s.release->text;
        break;
      case ReleaseStatus::Kind::kBlocked:
        r["status"] = "blocked";
        r["reason"] = s.release->text;
        break;
    }
    j["release"] = std::move(r);
  }
  j["deviceId"] = json::json_or_null(s.device_id);
  j["devices"] = J::array();
  for (const auto& d : s.devices) {
    J e = J::object();
    e["id"] = d.id;
    e["name"] = d.name;
    e["os"] = d.os;
    e["appVersion"] = d.app_version;
    e["lastSeenAt"] = d.last_seen_at;
    j["devices"].push_back(std::move(e));
  }
  j["appVersion"] = s.app_version;
  j["rejections"] = s.rejections;
  j["lastRejection"] = json::json_or_null(s.last_rejection);
  j["accountDeleted"] = s.account_deleted;
  j["checkFailed"] = s.check_failed;
  j["sessionLost"] = s.session_lost;
  return j;
}

void emit_account_status(AccountState& state) {
  // Stays empty unless the phase is ready and a session is held, so the hook is told of no user
  // while terms are pending or the device is revoked.
  std::optional<std::string> user;
  AccountStatus status;
  {
    // The snapshot is taken under the lock, but the hook and the emission run after its release,
    // so they may take the lock themselves.
    auto f = state.lock();
    if (f->phase == AccountPhase::kReady && f->session) user = f->session->account_id;
    status = account_status_snapshot(*f, state.now(), state.config().app_version);
  }
  // Called at each emission, also when the user is the same as before, and ahead of the event.
  if (state.hooks().user_changed) state.hooks().user_changed(user);
  (void)events::emit<events::kAccountStatus>(state.events(), write_account_status(status));
}

// ---- Cache file and offline restore ------------------------------------------------------------

void remove_account_cache(const std::filesystem::path& path) {
  // The error code overload does not throw, and a file that is already gone is no failure.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

void save_account_cache(AccountState& state, const std::string& account_id, const AccountRecord& record,
                        AccountPhase phase) {
  const auto& path = state.config().cache_path;
  // An older ready record must not outlive this answer, or a later offline restore would bring it
  // back.
  if (phase != AccountPhase::kReady) {
    remove_account_cache(path);
    return;
  }
  std::optional<std::string> email;
  {
    // Copied out so that the file is written without the lock; with no session the email is stored
    // as null.
    auto f = state.lock();
    if (f->session) email = f->session->email;
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["account_id"] = account_id;
  j["email"] = json::json_or_null(email);
  j["state"] = account_record_json(record);
  // Replaced, never written into: a link or a FIFO in its place is not followed or waited on.
  if (!write_file_atomic(path, compact_json(j), 0600)) diag::log("account", "cache not saved");
}

std::optional<AccountCache> read_account_cache(const std::filesystem::path& path) {
  auto read = read_file_bounded(path, kCacheMaxBytes);
  // An unreadable file, absent contents and a leading UTF-8 byte order mark all mean no cache.
  if (!read || !*read || (*read)->starts_with("\xEF\xBB\xBF")) return std::nullopt;
  const std::string& text = **read;
  auto root = json::parse(text);
  if (!root || !root->is_object()) return std::nullopt;
  AccountCache cache;
  bool has_id = false, has_email = false, has_state = false;
  // Walking the members lets the flags catch a repeated key, which voids the whole cache. Keys
  // other than these three are skipped.
  for (const auto& [key, member] : root->members()) {
    if (key == "account_id") {
      if (has_id || !member.is_string()) return std::nullopt;
      has_id = true;
      cache.account_id = member.string_value();
    } else if (key == "email") {
      // The email may be a string, null or absent; another type voids the cache.
      if (has_email) return std::nullopt;
      has_email = true;
      if (member.is_string())
        cache.email = member.string_value();
      else if (!member.is_null())
        return std::nullopt;
    } else if (key == "state") {
      if (has_state) return std::nullopt;
      has_state = true;
      auto record = read_account_record(member);
      if (!record) return std::nullopt;
      cache.record = std::move(record).value();
    }
  }
  // The id must be UUID text because the name of the device's credential entry is built from it.
  if (!has_id || !has_state || !is_uuid_text(cache.account_id)) return std::nullopt;
  if (!validate_account_record(cache.record)) return std::nullopt;
  return cache;
}

namespace {

// `base` is the running check, or null outside one. File and credentials are read before the lock
// is taken, so the session is tested afterwards, in the same locked scope that stores the fields.
void restore_cached_account_for(AccountState& state, const CheckBase* base) {
  auto cache = read_account_cache(state.config().cache_path);
  if (!cache) return;
  // The cache alone does not bring an account back: a refresh token must still be in the
  // credential store.
  if (!get_credential(state, kRefreshTokenEntry)) return;
  ReleaseStatus release = release_of(state, cache->record);
  // The phase is not in the file but decided anew, so a record saved as ready can come back as
  // kUpdateRequired.
  AccountPhase phase = decide_phase(release, cache->record);
  auto device_id = get_credential(state, device_id_entry(cache->account_id));
  auto f = state.lock();
  if (base != nullptr && !base->current(*f)) return;
  // A cache of another account never stands in for the session in memory.
  if (f->session && f->session->account_id != cache->account_id) return;
  f->offline = true;
  f->phase = phase;
  f->release = release;
  f->device_id = device_id;
  // The cache holds no access token. The session made here names the account and expires at once,
  // while a session already in memory is kept as it is.
  if (!f->session) {
    AccountSession s;
    s.account_id = cache->account_id;
    s.email = cache->email;
    s.expires_at = state.now();
    f->session = std::move(s);
  }
  f->last_record = std::move(cache->record);
}

}  // namespace

void restore_cached_account(AccountState& state) { restore_cached_account_for(state, nullptr); }

// ---- Devices -------------------------------------------------------------------------------------

AccountResult<std::optional<std::string>> read_device_id(AccountState& state, const std::string& account_id) {
  // A failing credential store is an error, but a missing or malformed id just means none is
  // known, and the requests then send null.
  auto value = get_credential_or_error(state, device_id_entry(account_id));
  if (!value) return AccountError::credential_store();
  if (!value->has_value() || !is_uuid_text(**value)) return std::optional<std::string>();
  return std::move(value).value();
}

std::string device_name() {
  // The buffer is zeroed and gethostname is offered one byte less than its size, so a name cut at
  // the limit still ends in a zero byte.
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return clean_device_name("");
  std::string name(host);
  // A name changed by the lossy conversion was not valid UTF-8 and is replaced by what
  // clean_device_name gives for an empty one.
  if (utf8_lossy(name) != name) return clean_device_name("");
  return clean_device_name(name);
}

// Yields the device id, DeviceRevoked or an error. Revocation is kept apart from the errors so
// that sync_from can turn it into a phase instead of failing the check.
Registration register_this_device(AccountState& state, const std::string& account_id,
                                  const std::optional<std::string>& stored_device_id) {
  std::optional<std::string> session_id;
  {
    auto f = state.lock();
    if (f->session) session_id = session_id_claim(f->session->access_token);
  }
  const auto& config = state.config();
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  args["p_app"] = config.app_key;
  args["p_name"] = device_name();
  args["p_os"] = config.os_text;
  args["p_version"] = config.app_version;
  args["p_auth_session_id"] = json::json_or_null(session_id);
  args["p_device_id"] = json::json_or_null(stored_device_id);
  auto reply = backend_rpc(state, "register_device", args);
  if (!reply) {
    if (reply.error().is_api(AccountError::Api::kDeviceRevoked)) return DeviceRevoked{};
    return reply.error();
  }
  if (!reply->is_string() || !is_uuid_text(reply->string_value())) return AccountError::server();
  std::string id = reply->string_value();
  // The id counts as registered only once it is stored; a failed store fails the whole
  // registration. kNever is passed because a check may run without the user having asked for
  // anything.
  if (!set_credential(state, device_id_entry(account_id), id, platform::UnlockPrompt::kNever))
    return AccountError::server();
  return id;
}

std::optional<std::vector<DeviceInfo>> read_device_list(const Value& reply) {
  if (!reply.is_array() || reply.items().size() > kMaxDevices) return std::nullopt;
  std::vector<DeviceInfo> out;
  out.reserve(reply.items().size());
  for (const auto& item : reply.items()) {
    auto d = read_device(item);
    if (!d) return std::nullopt;
    out.push_back(std::move(*d));
  }
  // One entry with an empty or overlong field refuses the whole list, while an empty array is a
  // valid, empty list.
  for (const auto& d : out) {
    if (!is_uuid_text(d.id) || !within(d.name, 1, 100) || !within(d.os, 1, 100) ||
        !within(d.app_version, 1, 50) || !within(d.last_seen_at, 1, 40))
      return std::nullopt;
  }
  return out;
}

std::vector<DeviceInfo> fetch_device_list(AccountState& state) {
  auto reply =
      backend_select(state, "devices?select=id,name,os,app_version,last_seen_at&app=eq." +
                                state.config().app_key + "&revoked_at=is.null&order=last_seen_at.desc");
  // A failed request and a malformed list both come out as an empty list, so the check still
  // succeeds without its devices.
  if (!reply) return {};
  return read_device_list(*reply).value_or(std::vector<DeviceInfo>{});
}

// ---- The check -----------------------------------------------------------------------------------

namespace {

// Fills `base` as it goes, so that the caller can still test the session when this returns early
// with an error.
AccountResult<void> sync_from(AccountState& state, CheckBase& base) {
  std::optional<std::string>& account_id = base.account_id;
  {
    auto f = state.lock();
    // Set before the first request, so a check that fails also counts as the last one.
    f->last_check_at = state.now();
    if (f->session) account_id = f->session->account_id;
    base.generation = f->generation;
  }
  // With no session in memory, the account is taken from the token's "sub" claim, which must be
  // UUID text.
  if (!account_id) {
    auto token = valid_access_token(state);
    if (!token) return token.error();
    auto sub = jwt_claim(*token, "sub");
    if (!sub || !is_uuid_text(*sub)) return AccountError::unauthorized();
    account_id = std::move(sub);
  }
  auto read = read_device_id(state, *account_id);
  if (!read) return read.error();
  std::optional<std::string> stored_device_id = std::move(read).value();
  const auto& config = state.config();
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  args["p_app"] = config.app_key;
  args["p_version"] = config.app_version;
  args["p_device_id"] = json::json_or_null(stored_device_id);
  auto reply = backend_rpc(state, "account_state", args);
  if (!reply) return reply.error();
  auto record = parse_account_record(*reply);
  if (!record) return AccountError::server();
  ReleaseStatus release = release_of(state, *record);
  AccountPhase phase = decide_phase(release, *record);
  std::optional<std::string> device_id = stored_device_id;
  std::vector<DeviceInfo> devices;
  // In the other phases the device is not registered, and the empty list replaces the devices held
  // before.
  if (phase == AccountPhase::kReady) {
    // The registration goes out with the current session's token and is stored under this
    // account's entry: a session begun meanwhile must not register under another's name.
    if (!base.current(*state.lock())) return AccountError::unauthorized();
    Registration registration = register_this_device(state, *account_id, stored_device_id);
    if (auto* id = std::get_if<std::string>(&registration)) {
      device_id = *id;
      devices = fetch_device_list(state);
    } else if (std::holds_alternative<DeviceRevoked>(registration)) {
      // Overrides the phase from the record; being no longer ready, it also makes
      // save_account_cache remove the cache.
      phase = AccountPhase::kDeviceRevoked;
    } else {
      return std::get<AccountError>(registration);
    }
  }
  {
    auto f = state.lock();
    // Tested again because registering and listing took time. The error does not sign the new
    // session out, since settle_check finds the same mismatch and returns first.
    if (!base.current(*f)) return AccountError::unauthorized();
    f->offline = false;
    f->phase = phase;
    f->release = release;
    f->device_id = device_id;
    f->devices = std::move(devices);
    f->last_record = *record;
  }
  // Runs after the locked scope because it takes the lock itself and writes a file.
  save_account_cache(state, *account_id, *record, phase);
  return {};
}

// A session begun while the check waited (a sign-out, then a sign-in) is not this check's to
// settle: its own check decides it.
void settle_check(AccountState& state, const CheckBase& base, const AccountResult<void>& outcome) {
  {
    auto f = state.lock();
    if (!base.current(*f)) return;
    // Cleared for each outcome; of the branches below, the last one alone sets it again.
    f->check_failed.reset();
  }
  if (outcome) {
    if (state.hooks().consents_sync) state.hooks().consents_sync(state);
  } else if (outcome.error().kind == AccountError::Kind::kNetwork) {
    // Being offline is not recorded as a failed check. Without a usable cache the phase stays what
    // it was.
    restore_cached_account_for(state, &base);
  } else if (outcome.error().is_api(AccountError::Api::kUnauthorized)) {
    auto f = state.lock();
    // The lock was released since the test above, so the session is tested again before it is
    // marked signed out.
    if (base.current(*f)) f->phase = AccountPhase::kSignedOut;
  } else {
    std::string code(outcome.error().code());
    diag::log("account", "check failed: {}", code);
    auto f = state.lock();
    if (!base.current(*f)) return;
    // A phase from an earlier check is kept. Where none was decided, kChecking prevents the
    // snapshot from reporting "signed_out" when no session is held.
    if (!f->phase) f->phase = AccountPhase::kChecking;
    f->check_failed = code;
  }
}

}  // namespace

// Hands the outcome to the caller: it neither records a failure, restores the cache nor emits the
// status.
AccountResult<void> sync_account(AccountState& state) {
  CheckBase base;
  return sync_from(state, base);
}

// Settling comes before the emission, so the one event carries the final state. It is sent also
// when the check turned out stale, and then shows the session that replaced it.
void check_account(AccountState& state) {
  CheckBase base;
  auto outcome = sync_from(state, base);
  settle_check(state, base, outcome);
  emit_account_status(state);
}

}  // namespace vq::account
