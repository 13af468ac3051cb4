/*
 * Shows and changes which privacy purposes an account has agreed to, and gates other code on that
 * choice. A save compares the new choice with the stored record, sends the differences to the
 * backend as rows and then writes the local file. When the backend cannot be reached or refuses,
 * withdrawals still take effect locally and are marked unsynced, while grants do not. Both
 * commands answer with the same status object, so a caller can replace its view with whatever
 * comes back.
 */
#include "vq/desktop/privacy/privacy_commands.h"

#include <algorithm>

#include "vq/core/account/account_util.h"
#include "vq/core/command_guard.h"
#include "vq/core/strict_json.h"
#include "vq/desktop/account/account_service.h"

namespace vq::privacy {

namespace {

bool contains(const std::vector<ConsentPurpose>& list, ConsentPurpose p) {
  return std::find(list.begin(), list.end(), p) != list.end();
}

}  // namespace

// A missing or unusable consent record counts as a refusal, just like a purpose set to false. The
// analytics id is tested after the consent, so not_ready means either that no account is ready or
// that consent exists but no usable id does.
Result<ConsentContext> require_consent(account::AccountState& account, const PrivacyState& privacy,
                                       ConsentPurpose purpose) {
  VQ_TRY(auto context, privacy_context(account, privacy));
  if (!context.consents || !context.consents->flag(purpose)) return unexpected("no_consent");
  if (!context.identity.analytics_id) return unexpected("not_ready");
  return ConsentContext{*context.identity.analytics_id, std::move(*context.consents)};
}

PrivacyStatus build_privacy_status(bool configured, const std::optional<PrivacyIdentity>& identity,
                                   const std::optional<Consents>& consents) {
  PrivacyStatus s;
  s.configured = configured;
  // Decided means that a record exists, not that anything was granted: three refusals still count
  // as a decision.
  s.decided = consents.has_value();
  if (consents) {
    s.usage_stats = consents->usage_stats;
    s.error_reports = consents->error_reports;
    s.surveys = consents->surveys;
  }
  // The account's current notice version wins; the stored one is a fallback for when the account
  // record gives none.
  if (identity && identity->notice_version)
    s.notice_version = identity->notice_version;
  else if (consents)
    s.notice_version = consents->notice_version;
  if (identity) s.analytics_id = identity->analytics_id;
  return s;
}

nlohmann::ordered_json write_privacy_status(const PrivacyStatus& s) {
  return {{"configured", s.configured},
          {"decided", s.decided},
          {"usageStats", s.usage_stats},
          {"errorReports", s.error_reports},
          {"surveys", s.surveys},
          {"noticeVersion", json::json_or_null(s.notice_version)},
          {"analyticsId", json::json_or_null(s.analytics_id)}};
}

nlohmann::ordered_json consent_rows(std::string_view account_id, std::string_view notice_version,
                                    const std::optional<std::string>& device_id,
                                    const std::vector<ConsentChange>& changes) {
  // A device id that is not UUID text is sent as null, so it does not stop the consent itself from
  // being recorded.
  nlohmann::ordered_json device =
      device_id && account::is_uuid_text(*device_id) ? nlohmann::ordered_json(*device_id) : nullptr;
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& change : changes) {
    rows.push_back({{"account_id", account_id},
                    {"device_id", device},
                    {"granted", change.granted},
                    {"notice_version", notice_version},
                    {"purpose", purpose_text(change.purpose)}});
  }
  return rows;
}

CommandResult privacy_status(PrivacyState& privacy, account::AccountState& account, const CommandArgs&) {
  return guard_command("privacy_status", [&]() -> CommandResult {
    bool configured = privacy.analytics_token().has_value();
    auto identity = privacy_identity(account);
    if (!identity) return write_privacy_status(build_privacy_status(configured, std::nullopt, std::nullopt));
    auto stored = load_consents(privacy.consents_path(), *identity);
    return write_privacy_status(build_privacy_status(configured, identity, stored));
  });
}

CommandResult privacy_save(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args) {
  // The arguments are read before the lock is taken, so a missing or mistyped one ends the command
  // with nothing changed.
  VQ_TRY(bool usage, args.required("usageStats", json::read_bool));
  VQ_TRY(bool errors, args.required("errorReports", json::read_bool));
  VQ_TRY(bool surveys, args.required("surveys", json::read_bool));
  return guard_command("privacy_save", [&]() -> CommandResult {
    // Held through the backend call and the file write, so that a second save compares against the
    // finished result of the first.
    std::lock_guard consents_lock(privacy.consents_lock());
    VQ_TRY(auto context, privacy_context(account, privacy));
    const auto& identity = context.identity;
    const auto& stored = context.consents;

    // A choice is recorded against the notice it answers. With no version from the account or from
    // an earlier record, nothing can be saved yet.
    std::string notice;
    if (identity.notice_version)
      notice = *identity.notice_version;
    else if (stored)
      notice = stored->notice_version;
    else
      return unexpected("not_ready");

    Consents next;
    next.account_id = identity.account_id;
    next.usage_stats = usage;
    next.error_reports = errors;
    next.surveys = surveys;
    next.notice_version = notice;
    // Withdrawals the backend has not received stay on the list while the purpose is still off. A
    // purpose now switched on leaves it.
    if (stored) {
      for (auto p : stored->unsynced)
        if (!next.flag(p)) next.unsynced.push_back(p);
    }

    std::vector<ConsentChange> changes;
    // On a first decision each purpose counts as changed, refusals included. Later only
    // differences do: with usage on and surveys on, a request for usage on and surveys off yields
    // the single change surveys, false.
    for (auto p : kAllPurposes) {
      if (!stored || stored->flag(p) != next.flag(p)) changes.push_back({p, next.flag(p)});
    }

    Consents chosen = next;
    if (!changes.empty()) {
      auto inserted = account::backend_insert(
          account, "consents", consent_rows(identity.account_id, notice, identity.device_id, changes));
      if (!inserted) {
        bool any_grant = std::any_of(changes.begin(), changes.end(), [](const auto& c) { return c.granted; });
        bool any_revocation =
            std::any_of(changes.begin(), changes.end(), [](const auto& c) { return !c.granted; });
        // With withdrawals alone, the whole choice is kept and the changed purposes are marked
        // unsynced.
        if (!any_grant) {
          for (const auto& c : changes)
            if (!contains(chosen.unsynced, c.purpose)) chosen.unsynced.push_back(c.purpose);
        } else if (stored && any_revocation) {
          // In a mixed request the withdrawals are applied to the old record and the grants are
          // dropped. From usage off and surveys on, asking for the reverse leaves both off, with
          // surveys unsynced.
          chosen = apply_revocations(*stored, changes);
        } else {
          // A failed request with nothing to withdraw, or a first decision containing a grant,
          // leaves the file untouched and returns the backend's code.
          return unexpected(std::string(inserted.error().code()));
        }
      }
    }

    VQ_TRY_VOID(save_consents(privacy.consents_path(), chosen));
    // Dropped so that granting surveys again later does not bring back a survey fetched under the
    // earlier consent.
    if (!chosen.surveys) privacy.lock_cache()->survey.reset();
    // Built from what was saved, not from what was asked, so grants that were dropped show as off.
    return write_privacy_status(
        build_privacy_status(privacy.analytics_token().has_value(), identity, chosen));
  });
}

}  // namespace vq::privacy
