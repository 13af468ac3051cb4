/*
 * Loads and saves the consents file, and gathers the account facts it is judged against. Loading
 * is strict: a record is handed out only if it parses fully and belongs to the current account and
 * notice, and otherwise the caller sees no decision at all. privacy_identity copies the account
 * facts under the account's lock, and privacy_context then joins them to the stored record. The
 * service address, token and HTTP client are settled once, in make_privacy_state.
 */
#include "vq/desktop/privacy/privacy_state.h"

#include <cstdlib>

#include "vq/base/diag.h"
#include "vq/base/json_text.h"
#include "vq/core/account/account_util.h"
#include "vq/core/files.h"
#include "vq/desktop/init.h"
#include "vq/desktop/product.h"

namespace vq::privacy {

namespace {

constexpr size_t kMaxConsentsFileBytes = 2048;
constexpr size_t kMaxNoticeVersionBytes = 50;

// Values gathered before the record is known to be complete. The optionals tell a field that is
// absent from one that is false or empty.
struct FileFields {
  std::optional<std::string> account_id;
  std::optional<bool> usage_stats;
  std::optional<bool> error_reports;
  std::optional<bool> surveys;
  std::optional<std::string> notice_version;
  std::optional<std::vector<ConsentPurpose>> unsynced;
};

// Fails on an unreadable value and also on a slot that is already filled, which is how a repeated
// key is refused: an object with "surveys" twice gives no record.
template <class T>
bool set_once(std::optional<T>& slot, Result<T> value) {
  if (slot || !value) return false;
  slot = std::move(value).value();
  return true;
}

// Takes a record either as an object with named fields or as an array in fixed order. Five fields
// are required in both forms; unsynced may be left out.
std::optional<Consents> read_record(const json::Value& root) {
  FileFields f;
  if (root.is_object()) {
    for (const auto& [key, value] : root.members()) {
      // Stays true for a key that matches no branch, so unknown keys are ignored rather than
      // making the record unreadable.
      bool ok = true;
      if (key == "account_id")
        ok = set_once(f.account_id, json::read_string(value));
      else if (key == "usage_stats")
        ok = set_once(f.usage_stats, json::read_bool(value));
      else if (key == "error_reports")
        ok = set_once(f.error_reports, json::read_bool(value));
      else if (key == "surveys")
        ok = set_once(f.surveys, json::read_bool(value));
      else if (key == "notice_version")
        ok = set_once(f.notice_version, json::read_string(value));
      else if (key == "unsynced")
        ok = set_once(f.unsynced, read_purpose_list(value));
      if (!ok) return std::nullopt;
    }
  } else if (root.is_array()) {
    const auto& items = root.items();
    // Five items are the required fields in the order read below; a sixth is the unsynced list.
    if (items.size() < 5 || items.size() > 6) return std::nullopt;
    if (!set_once(f.account_id, json::read_string(items[0])) ||
        !set_once(f.usage_stats, json::read_bool(items[1])) ||
        !set_once(f.error_reports, json::read_bool(items[2])) ||
        !set_once(f.surveys, json::read_bool(items[3])) ||
        !set_once(f.notice_version, json::read_string(items[4])))
      return std::nullopt;
    if (items.size() == 6 && !set_once(f.unsynced, read_purpose_list(items[5]))) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // The array form has filled these by now; the test is for objects that lack a key.
  if (!f.account_id || !f.usage_stats || !f.error_reports || !f.surveys || !f.notice_version)
    return std::nullopt;
  Consents c;
  c.account_id = std::move(*f.account_id);
  c.usage_stats = *f.usage_stats;
  c.error_reports = *f.error_reports;
  c.surveys = *f.surveys;
  c.notice_version = std::move(*f.notice_version);
  if (f.unsynced) c.unsynced = std::move(*f.unsynced);
  return c;
}

}  // namespace

// These texts are stored in the file's unsynced list and sent in the backend rows. Changing one
// would make existing files that list it fail to load.
std::string_view purpose_text(ConsentPurpose purpose) {
  switch (purpose) {
    case ConsentPurpose::kUsageStats:
      return "usage_stats";
    case ConsentPurpose::kErrorReports:
      return "error_reports";
    case ConsentPurpose::kSurveys:
      return "surveys";
  }
  return "usage_stats";
}

// Searches through purpose_text, so the two directions cannot disagree. The match is exact,
// including case.
std::optional<ConsentPurpose> purpose_from_text(std::string_view text) {
  for (auto p : kAllPurposes)
    if (purpose_text(p) == text) return p;
  return std::nullopt;
}

bool Consents::flag(ConsentPurpose purpose) const {
  switch (purpose) {
    case ConsentPurpose::kUsageStats:
      return usage_stats;
    case ConsentPurpose::kErrorReports:
      return error_reports;
    case ConsentPurpose::kSurveys:
      return surveys;
  }
  // A value outside the enum counts as not granted.
  return false;
}

void Consents::set_flag(ConsentPurpose purpose, bool granted) {
  switch (purpose) {
    case ConsentPurpose::kUsageStats:
      usage_stats = granted;
      break;
    case ConsentPurpose::kErrorReports:
      error_reports = granted;
      break;
    case ConsentPurpose::kSurveys:
      surveys = granted;
      break;
  }
}

PrivacyState::PrivacyState(std::filesystem::path consents_path, std::optional<std::string> analytics_token,
                           std::string analytics_url, std::shared_ptr<HttpClient> client,
                           std::string app_version)
    : consents_path_(std::move(consents_path)),
      analytics_token_(std::move(analytics_token)),
      analytics_url_(std::move(analytics_url)),
      client_(std::move(client)),
      app_version_(std::move(app_version)) {}

HttpClientOptions privacy_http_options() {
  return {velmora_desktop::user_agent(), std::chrono::seconds(20), std::chrono::milliseconds(0)};
}

Result<std::unique_ptr<PrivacyState>> make_privacy_state(const std::filesystem::path& data_folder) {
  const auto& p = velmora_desktop::product();
  std::string url = VQ_ANALYTICS_URL;
  // Set only when the address was overridden. Otherwise the token from the environment is ignored,
  // so it cannot replace the built-in one for the regular service.
  bool local_service = false;
  if (auto local = loopback_override("VELMORA_QUILEX_ANALYTICS_URL", false, "privacy")) {
    url = std::move(*local);
    local_service = true;
  }
  // Checked after the override, so an address from either source has to pass.
  VQ_TRY_VOID(check_service_url(url));
  std::optional<std::string> token;
  // An empty built-in token becomes no token, which privacy_status reports as not configured and
  // survey_fetch refuses.
  if (std::string_view built = VQ_ANALYTICS_TOKEN; !built.empty()) token = std::string(built);
  // A local service may be given a token of its own, so that local runs and tests of a build
  // without one still reach it.
  if (const char* local = std::getenv("VELMORA_QUILEX_ANALYTICS_TOKEN");
      local_service && local != nullptr && *local != '\0')
    token = std::string(local);
  std::shared_ptr<HttpClient> client;
  // An exception leaves the pointer null, so a throw and a null return end in the same error
  // below.
  try {
    client = make_curl_http_client(privacy_http_options());
  } catch (...) {
  }
  if (!client) return unexpected(Error(ErrorCode::kUnavailable, "http client unavailable"));
  return std::make_unique<PrivacyState>(data_folder / kConsentsFileName, std::move(token), std::move(url),
                                        std::move(client), std::string(p.version));
}

// One bad item fails the whole list: ["surveys", "other"] gives an error, not a list of one.
// Repeated purposes are kept, and an empty array gives an empty list.
Result<std::vector<ConsentPurpose>> read_purpose_list(const json::Value& value) {
  if (!value.is_array()) return unexpected(json::invalid_type(value, "a sequence"));
  std::vector<ConsentPurpose> out;
  for (const auto& item : value.items()) {
    if (!item.is_string()) return unexpected(json::invalid_type(item, "a purpose"));
    auto purpose = purpose_from_text(item.string_value());
    if (!purpose) return unexpected("unknown purpose");
    out.push_back(*purpose);
  }
  return out;
}

// Each failure gives the same empty result, so callers cannot tell a missing file from a damaged
// one or from another account's. They treat all of these as undecided.
std::optional<Consents> load_consents(const std::filesystem::path& path, const PrivacyIdentity& identity) {
  auto text = read_file_bounded(path, kMaxConsentsFileBytes);
  // Two cases are covered: the read failed, or it succeeded without yielding a text.
  if (!text || !*text) return std::nullopt;
  auto root = json::parse(**text);
  if (!root) return std::nullopt;
  auto record = read_record(*root);
  if (!record) return std::nullopt;
  if (!account::is_uuid_text(record->account_id)) return std::nullopt;
  if (record->notice_version.empty() || record->notice_version.size() > kMaxNoticeVersionBytes)
    return std::nullopt;
  // The ids are compared as exact text, 36 being the length of a hyphenated UUID. Another account
  // on the same device therefore starts undecided.
  if (identity.account_id.size() != 36 || identity.account_id != record->account_id) return std::nullopt;
  // A new notice voids the old answer: a record for notice "3" is ignored once the account names
  // "4". While the account names no version, the stored answer stands.
  if (identity.notice_version && *identity.notice_version != record->notice_version) return std::nullopt;
  return record;
}

// The keys must stay those that read_record looks for. The unsynced list is written even when
// empty.
std::string consents_json(const Consents& c) {
  nlohmann::ordered_json unsynced = nlohmann::ordered_json::array();
  for (auto p : c.unsynced) unsynced.push_back(purpose_text(p));
  nlohmann::ordered_json doc = {{"account_id", c.account_id},         {"usage_stats", c.usage_stats},
                                {"error_reports", c.error_reports},   {"surveys", c.surveys},
                                {"notice_version", c.notice_version}, {"unsynced", std::move(unsynced)}};
  return compact_json(doc);
}

Result<void> save_consents(const std::filesystem::path& path, const Consents& consents) {
  std::string text;
  try {
    // Invalid UTF-8 in a text cannot be written as JSON.
    text = consents_json(consents);
  } catch (...) {
    return unexpected("server");
  }
  std::filesystem::path temp = path;
  // Swaps the extension and keeps the folder, so the temporary file sits beside the target.
  temp.replace_extension("tmp");
  // A sibling left by an interrupted run would block the exclusive creation.
  std::error_code ignored;
  // The result is ignored because having nothing to remove is the normal case, and a file that
  // cannot be removed shows up as a failed write.
  std::filesystem::remove(temp, ignored);
  // Mode 0600 lets only the owner read or write the file.
  auto written = write_file_atomic_via(path, temp, text, 0600);
  if (!written) {
    diag::log("privacy", "could not save the consents: {}", written.error().message);
    return unexpected("storage");
  }
  return {};
}

// Works on a copy and skips the grants, so the result never allows more than the record it started
// from. A purpose already listed as unsynced is not listed twice.
Consents apply_revocations(const Consents& consents, const std::vector<ConsentChange>& changes) {
  Consents out = consents;
  for (const auto& change : changes) {
    if (change.granted) continue;
    out.set_flag(change.purpose, false);
    if (std::find(out.unsynced.begin(), out.unsynced.end(), change.purpose) == out.unsynced.end())
      out.unsynced.push_back(change.purpose);
  }
  return out;
}

// The lock is held until the return, so the fields all come from one moment. The result owns
// copies and can be used after the lock is gone.
std::optional<PrivacyIdentity> privacy_identity(account::AccountState& account) {
  auto f = account.lock();
  if (f->phase != account::AccountPhase::kReady || !f->session) return std::nullopt;
  PrivacyIdentity id;
  id.account_id = f->session->account_id;
  // An unusable analytics id is left out without failing the identity. Consents can then still be
  // saved, while require_consent answers not_ready.
  if (f->last_record && f->last_record->analytics_id && !f->last_record->analytics_id->empty() &&
      account::is_uuid_text(*f->last_record->analytics_id))
    id.analytics_id = f->last_record->analytics_id;
  id.device_id = f->device_id;
  if (f->last_record) id.notice_version = f->last_record->notice_version;
  return id;
}

// Only a missing identity is an error here; missing consents are left empty for the caller to
// judge. The account lock is already released when the file is read.
Result<PrivacyContext> privacy_context(account::AccountState& account, const PrivacyState& privacy) {
  auto identity = privacy_identity(account);
  if (!identity) return unexpected("not_ready");
  PrivacyContext context{std::move(*identity), std::nullopt};
  // Uses the identity inside the context, because the local one was moved from just above.
  context.consents = load_consents(privacy.consents_path(), context.identity);
  return context;
}

}  // namespace vq::privacy
