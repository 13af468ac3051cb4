#pragma once
// PrivacyState: the privacy module's long-lived state, one per application, created by the set-up
// after its HTTP client and the data folder exist, and kept until exit. Any thread may use it.
// Two locks: consents_lock() serialises the writers of the consents file (privacy_save and the
// consents synchronisation) and is held across their requests; the cache lock guards the small
// shared cache and is held only to read or update it. When both are needed, consents_lock() first.
// Also here: the consents file record, its reader and writer, and who the signed-in user is.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq/base/result.h"
#include "vq/core/http_client.h"
#include "vq/core/privacy/surveys.h"
#include "vq/core/strict_json.h"
#include "vq/desktop/account/account_state.h"

namespace vq::privacy {

enum class ConsentPurpose { kUsageStats = 0, kErrorReports = 1, kSurveys = 2 };
inline constexpr ConsentPurpose kAllPurposes[] = {ConsentPurpose::kUsageStats, ConsentPurpose::kErrorReports,
                                                  ConsentPurpose::kSurveys};
// "usage_stats", "error_reports", "surveys".
std::string_view purpose_text(ConsentPurpose purpose);
// Exact, case-sensitive.
std::optional<ConsentPurpose> purpose_from_text(std::string_view text);

// The record of "privacy-consents.json".
struct Consents {
  std::string account_id;
  bool usage_stats = false;
  bool error_reports = false;
  bool surveys = false;
  std::string notice_version;
  std::vector<ConsentPurpose> unsynced;  // revocations the account service has not received yet

  bool flag(ConsentPurpose purpose) const;
  void set_flag(ConsentPurpose purpose, bool granted);
  bool operator==(const Consents&) const = default;
};

struct ConsentChange {
  ConsentPurpose purpose;
  bool granted;
  bool operator==(const ConsentChange&) const = default;
};

struct PrivacyIdentity {
  std::string account_id;
  std::optional<std::string> analytics_id;  // only a UUID-shaped one
  std::optional<std::string> device_id;
  std::optional<std::string> notice_version;
};

struct PrivacyContext {
  PrivacyIdentity identity;
  std::optional<Consents> consents;  // none: undecided
};

// The shared cache: the one survey the page may report on, and the spacing of feedback sends.
struct PrivacyCache {
  std::optional<Survey> survey;
  std::optional<std::chrono::steady_clock::time_point> last_feedback_sent;
  bool app_opened_sent = false;
};

inline constexpr std::string_view kConsentsFileName = "privacy-consents.json";

class PrivacyState {
 public:
  // `analytics_token` none: analytics is unconfigured for the run. `analytics_url` is the
  // product-analytics service's base URL without a trailing slash.
  PrivacyState(std::filesystem::path consents_path, std::optional<std::string> analytics_token,
               std::string analytics_url, std::shared_ptr<HttpClient> client, std::string app_version);
  PrivacyState(const PrivacyState&) = delete;
  PrivacyState& operator=(const PrivacyState&) = delete;

  const std::filesystem::path& consents_path() const { return consents_path_; }
  const std::optional<std::string>& analytics_token() const { return analytics_token_; }
  const std::string& analytics_url() const { return analytics_url_; }
  HttpClient& client() const { return *client_; }
  const std::string& app_version() const { return app_version_; }

  class LockedCache {
   public:
    explicit LockedCache(PrivacyState& s) : lock_(s.cache_mutex_), cache_(s.cache_) {}
    PrivacyCache* operator->() { return &cache_; }
    PrivacyCache& operator*() { return cache_; }

   private:
    std::unique_lock<std::mutex> lock_;
    PrivacyCache& cache_;
  };
  // A holder that throws releases the lock and leaves the cache usable: it is never treated as broken.
  LockedCache lock_cache() { return LockedCache(*this); }
  std::mutex& consents_lock() { return consents_mutex_; }

 private:
  const std::filesystem::path consents_path_;
  const std::optional<std::string> analytics_token_;
  const std::string analytics_url_;
  const std::shared_ptr<HttpClient> client_;
  const std::string app_version_;

  std::mutex cache_mutex_;
  PrivacyCache cache_;  // guarded by cache_mutex_
  std::mutex consents_mutex_;
};

// The privacy client's HTTP options: the user agent "velmora-{app key}/{version}" and a 20 s limit
// on the whole request, with no connect limit of its own.
HttpClientOptions privacy_http_options();

// The state the set-up registers: the consents file in `data_folder`, this build's analytics token
// and service address, and an HTTP client with privacy_http_options(). Fails with "http client unavailable"
// when the client cannot be built, and with "insecure service address: {url}" for an analytics address that
// is neither https nor loopback. VELMORA_QUILEX_ANALYTICS_URL replaces the address for local runs, but only
// with a loopback one.
Result<std::unique_ptr<PrivacyState>> make_privacy_state(const std::filesystem::path& data_folder);

// The stored record for `identity`; none for every problem (unreadable, over 2048 bytes, not JSON,
// wrong shape, another account, another notice version).
std::optional<Consents> load_consents(const std::filesystem::path& path, const PrivacyIdentity& identity);
// Reads the "unsynced" member: an array of purpose texts.
Result<std::vector<ConsentPurpose>> read_purpose_list(const json::Value& value);
// The compact JSON text of the file.
std::string consents_json(const Consents& consents);
// Writes through the sibling "<stem>.tmp" and renames it over `path`. Fails with "storage".
Result<void> save_consents(const std::filesystem::path& path, const Consents& consents);

// Only the revocations of `changes` applied: their flags false, their purposes added to unsynced.
Consents apply_revocations(const Consents& consents, const std::vector<ConsentChange>& changes);

// None unless an account is signed in and ready.
std::optional<PrivacyIdentity> privacy_identity(account::AccountState& account);
// Fails with "not_ready" without a ready account.
Result<PrivacyContext> privacy_context(account::AccountState& account, const PrivacyState& privacy);

}  // namespace vq::privacy
