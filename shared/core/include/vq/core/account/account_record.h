#pragma once
// AccountRecord: the account as the account service describes it (the reply of the remote
// procedure "account_state"), its readers, its validation and its JSON form. Plain values; the
// readers and the writer are pure and may run on any thread.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vq/base/result.h"
#include "vq/core/strict_json.h"

namespace vq::account {

inline constexpr std::string_view kUnexpectedAccountState = "unexpected account state";

struct LegalRef {
  std::string id;
  std::string kind;  // "privacy" or "terms"
  std::string version;
  std::string language;
  std::string title;
  bool operator==(const LegalRef&) const = default;
};

struct BlockedVersion {
  std::string version;
  std::string reason;
  bool operator==(const BlockedVersion&) const = default;
};

struct AccountRecord {
  std::string language;
  std::optional<std::string> analytics_id;
  std::vector<LegalRef> pending_legal;
  std::optional<std::string> notice_version;
  bool age_required = true;
  std::string min_version;
  std::vector<BlockedVersion> blocked_versions;
  bool device_revoked = false;
  bool operator==(const AccountRecord&) const = default;
};

// Walks the members of the object `v` by exact name for the account readers: unknown names are
// skipped, a known name met twice fails with "duplicate field `x`", and `on_field` gets the index
// into `names` of each one met (its failure ends the walk). `seen` marks the names met. The caller
// checks first that `v` is an object, with its own text.
Result<void> walk_named_members(const json::Value& v, std::span<const std::string_view> names,
                                std::vector<bool>& seen,
                                const std::function<Result<void>(size_t, const json::Value&)>& on_field);

// The strings of a reply row given as an object or as a positional array, for the account replies
// made of strings only: an object gives each of `names` once (unknown names skipped; `aliases` are
// second names of the field at the same index, and a field named twice fails), an array gives exactly
// as many strings, in order. None when the shape is anything else.
std::optional<std::vector<std::string>> read_string_fields(const json::Value& v,
                                                           std::span<const std::string_view> names,
                                                           std::span<const std::string_view> aliases = {});

// Reads a record from a parsed value without validating it. Unknown members are skipped; a member
// named twice, a missing required member or a wrong type fails with a reading error.
Result<AccountRecord> read_account_record(const json::Value& value);
// The same from JSON text.
Result<AccountRecord> read_account_record(std::string_view text);
// The bounds every kept record satisfies; fails with "unexpected account state".
Result<void> validate_account_record(const AccountRecord& record);
// Reads and validates a service reply; every failure is "unexpected account state".
Result<AccountRecord> parse_account_record(const json::Value& reply);

// The record's JSON form: every member, in declaration order, none left out.
nlohmann::ordered_json account_record_json(const AccountRecord& record);
nlohmann::ordered_json legal_ref_json(const LegalRef& ref);

}  // namespace vq::account
