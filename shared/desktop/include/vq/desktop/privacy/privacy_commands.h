#pragma once
// The consent gate in front of every command that sends data about the user, and the page's two
// privacy commands. All functions block the calling thread (privacy_save makes a request to the
// account service): run them on a worker, never on the window loop. Any thread.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vq/core/command_args.h"
#include "vq/desktop/privacy/privacy_state.h"

namespace vq::privacy {

struct ConsentContext {
  std::string analytics_id;
  Consents consents;
};

// Fails with "not_ready" (no ready account, or no analytics id) or "no_consent" (undecided, or the
// purpose is not granted), in the order the checks are made: ready, decided, granted, analytics id.
Result<ConsentContext> require_consent(account::AccountState& account, const PrivacyState& privacy,
                                       ConsentPurpose purpose);

struct PrivacyStatus {
  bool configured = false;
  bool decided = false;
  bool usage_stats = false;
  bool error_reports = false;
  bool surveys = false;
  std::optional<std::string> notice_version;
  std::optional<std::string> analytics_id;
};

PrivacyStatus build_privacy_status(bool configured, const std::optional<PrivacyIdentity>& identity,
                                   const std::optional<Consents>& consents);
// {"configured","decided","usageStats","errorReports","surveys","noticeVersion","analyticsId"}.
nlohmann::ordered_json write_privacy_status(const PrivacyStatus& status);

// One row of the table "consents" per change; "device_id" is null unless the id is UUID-shaped.
nlohmann::ordered_json consent_rows(std::string_view account_id, std::string_view notice_version,
                                    const std::optional<std::string>& device_id,
                                    const std::vector<ConsentChange>& changes);

// Command "privacy_status": no arguments, never fails.
CommandResult privacy_status(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args);
// Command "privacy_save": {"usageStats","errorReports","surveys"} booleans. Takes the consents lock.
CommandResult privacy_save(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args);

}  // namespace vq::privacy
