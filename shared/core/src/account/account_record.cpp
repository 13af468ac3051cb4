/*
 * Turns an account record between its JSON tree and the typed struct, in both directions. Reading
 * walks an object's members in document order, notes which known keys were given, and afterwards
 * reports the first required key that is absent. That pass checks shape only; the limits on values
 * are a separate pass, and parse_account_record runs both for a reply, giving the same error text
 * whichever one fails. Keys outside a record's name list are skipped, while a known key given
 * twice is refused. Writing puts the keys in the order of the name tables, with null for an absent
 * optional value.
 */
#include "vq/core/account/account_record.h"

#include <array>
#include <functional>

#include "vq/core/account/account_util.h"
#include "vq/core/strict_json.h"

namespace vq::account {
namespace {

using json::Kind;
using json::Value;

// The record named `record` ("invalid type: …, expected struct X" for anything but an object).
Result<void> walk_members(const Value& v, std::string_view record, std::span<const std::string_view> names,
                          std::vector<bool>& seen,
                          const std::function<Result<void>(size_t, const Value&)>& on_field) {
  if (!v.is_object()) return json::invalid_type(v, "struct " + std::string(record));
  return walk_named_members(v, names, seen, on_field);
}

// Reports the first absent field in the order of `required`, not of the document. `seen` must come
// from a walk over the same `names`, since the indexes are shared.
Result<void> require_all(const std::vector<bool>& seen, std::span<const std::string_view> names,
                         std::span<const size_t> required) {
  for (size_t i : required)
    if (!seen[i]) return json::missing_field(names[i]);
  return ok();
}

// Null reads as none, the same result as leaving the key out.
Result<std::optional<std::string>> read_optional_string(const Value& v) {
  return json::read_optional(v, json::read_string);
}

Result<LegalRef> read_legal_ref(const Value& v) {
  static constexpr std::array<std::string_view, 5> kNames{"id", "kind", "version", "language", "title"};
  static constexpr std::array<size_t, 5> kRequired{0, 1, 2, 3, 4};
  LegalRef ref;
  std::vector<bool> seen;
  // Pointers in the same order as kNames, so the index given by the walk picks the destination.
  // Reordering one table without the other would put values in the wrong fields.
  std::array<std::string*, 5> targets{&ref.id, &ref.kind, &ref.version, &ref.language, &ref.title};
  VQ_TRY_VOID(walk_members(v, "LegalRef", kNames, seen, [&](size_t i, const Value& m) -> Result<void> {
    VQ_TRY(*targets[i], json::read_string(m));
    return ok();
  }));
  VQ_TRY_VOID(require_all(seen, kNames, kRequired));
  return ref;
}

Result<BlockedVersion> read_blocked_version(const Value& v) {
  static constexpr std::array<std::string_view, 2> kNames{"version", "reason"};
  static constexpr std::array<size_t, 2> kRequired{0, 1};
  BlockedVersion b;
  std::vector<bool> seen;
  VQ_TRY_VOID(walk_members(v, "BlockedVersion", kNames, seen, [&](size_t i, const Value& m) -> Result<void> {
    VQ_TRY(auto s, json::read_string(m));
    (i == 0 ? b.version : b.reason) = std::move(s);
    return ok();
  }));
  VQ_TRY_VOID(require_all(seen, kNames, kRequired));
  return b;
}

// All or nothing: the first element that fails ends the read with its error, and the elements
// already read are dropped. An empty array gives an empty list.
template <class T, class F>
Result<std::vector<T>> read_list(const Value& v, F&& read_one) {
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.items().size());
  for (const auto& item : v.items()) {
    VQ_TRY(T one, read_one(item));
    out.push_back(std::move(one));
  }
  return out;
}

// Both ends are included, and the length is in UTF-8 bytes, not characters: "é" counts as 2.
bool bytes_within(const std::string& s, size_t lo, size_t hi) { return lo <= s.size() && s.size() <= hi; }

}  // namespace

// Calls `on_field` with the index into `names` for each known member, in document order. A value
// that is not an object has no members, so it succeeds with nothing seen; callers that need an
// object must check first, as walk_members does.
Result<void> walk_named_members(const Value& v, std::span<const std::string_view> names,
                                std::vector<bool>& seen,
                                const std::function<Result<void>(size_t, const Value&)>& on_field) {
  seen.assign(names.size(), false);
  for (const auto& [key, member] : v.members()) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (key != names[i]) continue;
      // Checked before `on_field`, so a second value never overwrites the first.
      if (seen[i]) return json::duplicate_field(names[i]);
      seen[i] = true;
      VQ_TRY_VOID(on_field(i, member));
      break;
    }
  }
  return ok();
}

// Gives the strings in the order of `names`, from an array of exactly that length or from an
// object. Any absent, repeated or non-string value gives none for the whole read.
std::optional<std::vector<std::string>> read_string_fields(const Value& v,
                                                           std::span<const std::string_view> names,
                                                           std::span<const std::string_view> aliases) {
  std::vector<std::string> out(names.size());
  if (v.is_array()) {
    if (v.items().size() != names.size()) return std::nullopt;
    for (size_t i = 0; i < names.size(); ++i) {
      if (!v.items()[i].is_string()) return std::nullopt;
      out[i] = v.items()[i].string_value();
    }
    return out;
  }
  if (!v.is_object()) return std::nullopt;
  std::vector<bool> seen(names.size(), false);
  for (const auto& [key, member] : v.members()) {
    for (size_t i = 0; i < names.size(); ++i) {
      // `aliases` may be shorter than `names`, and an empty entry means no alias; without that
      // test a member with an empty key would match it. A name and its alias share one `seen`
      // slot, so giving both counts as a repeat.
      if (key != names[i] && (i >= aliases.size() || aliases[i].empty() || key != aliases[i])) continue;
      if (seen[i] || !member.is_string()) return std::nullopt;
      seen[i] = true;
      out[i] = member.string_value();
      break;
    }
  }
  for (bool s : seen)
    if (!s) return std::nullopt;
  return out;
}

Result<AccountRecord> read_account_record(const Value& value) {
  static constexpr std::array<std::string_view, 8> kNames{
      "language",     "analytics_id", "pending_legal",    "notice_version",
      "age_required", "min_version",  "blocked_versions", "device_revoked"};
  // Indexes into kNames: analytics_id (1), notice_version (3) and age_required (4) may be left
  // out, and then keep the struct's initial value.
  static constexpr std::array<size_t, 5> kRequired{0, 2, 5, 6, 7};
  AccountRecord r;
  std::vector<bool> seen;
  VQ_TRY_VOID(
      walk_members(value, "AccountRecord", kNames, seen, [&](size_t i, const Value& m) -> Result<void> {
        switch (i) {
          case 0: {
            VQ_TRY(r.language, json::read_string(m));
            break;
          }
          case 1: {
            VQ_TRY(r.analytics_id, read_optional_string(m));
            break;
          }
          case 2: {
            VQ_TRY(r.pending_legal, read_list<LegalRef>(m, read_legal_ref));
            break;
          }
          case 3: {
            VQ_TRY(r.notice_version, read_optional_string(m));
            break;
          }
          case 4: {
            VQ_TRY(r.age_required, json::read_bool(m));
            break;
          }
          case 5: {
            VQ_TRY(r.min_version, json::read_string(m));
            break;
          }
          case 6: {
            VQ_TRY(r.blocked_versions, read_list<BlockedVersion>(m, read_blocked_version));
            break;
          }
          default: {
            VQ_TRY(r.device_revoked, json::read_bool(m));
            break;
          }
        }
        return ok();
      }));
  VQ_TRY_VOID(require_all(seen, kNames, kRequired));
  return r;
}

// Checks the JSON and the record's shape, not the value limits; validate_account_record is a
// separate call.
Result<AccountRecord> read_account_record(std::string_view text) {
  VQ_TRY(auto value, json::parse(text));
  return read_account_record(value);
}

// Every broken rule gives the same error, so the caller cannot tell which one it was. The list
// limits are inclusive: 10 pending documents pass, 11 are refused.
Result<void> validate_account_record(const AccountRecord& r) {
  auto refuse = [] { return unexpected(ErrorCode::kInvalidInput, std::string(kUnexpectedAccountState)); };
  if (r.language != "es" && r.language != "en") return refuse();
  if (r.analytics_id && !is_uuid_text(*r.analytics_id)) return refuse();
  if (r.pending_legal.size() > 10) return refuse();
  for (const auto& ref : r.pending_legal) {
    if (!is_uuid_text(ref.id)) return refuse();
    if (ref.kind != "privacy" && ref.kind != "terms") return refuse();
    if (!bytes_within(ref.version, 1, 200) || !bytes_within(ref.title, 1, 200)) return refuse();
  }
  if (r.notice_version && !bytes_within(*r.notice_version, 1, 200)) return refuse();
  if (!bytes_within(r.min_version, 1, 200)) return refuse();
  if (r.blocked_versions.size() > 100) return refuse();
  for (const auto& b : r.blocked_versions) {
    // Unlike the version, the reason may be empty.
    if (!bytes_within(b.version, 1, 200) || b.reason.size() > 400) return refuse();
  }
  return ok();
}

Result<AccountRecord> parse_account_record(const Value& reply) {
  auto record = read_account_record(reply);
  // The reader's detailed text, such as a missing field's name, is replaced here by the text
  // validation uses.
  if (!record) return unexpected(ErrorCode::kInvalidInput, std::string(kUnexpectedAccountState));
  VQ_TRY_VOID(validate_account_record(*record));
  return record;
}

nlohmann::ordered_json legal_ref_json(const LegalRef& ref) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = ref.id;
  j["kind"] = ref.kind;
  j["version"] = ref.version;
  j["language"] = ref.language;
  j["title"] = ref.title;
  return j;
}

// Writes all eight keys, so the result passes the reader's required-key check, and a null optional
// string reads back as none.
nlohmann::ordered_json account_record_json(const AccountRecord& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["language"] = r.language;
  j["analytics_id"] = json::json_or_null(r.analytics_id);
  // Set to an array before the loop so that an empty list is written as [] and not null, which
  // read_list would refuse.
  j["pending_legal"] = nlohmann::ordered_json::array();
  for (const auto& ref : r.pending_legal) j["pending_legal"].push_back(legal_ref_json(ref));
  j["notice_version"] = json::json_or_null(r.notice_version);
  j["age_required"] = r.age_required;
  j["min_version"] = r.min_version;
  j["blocked_versions"] = nlohmann::ordered_json::array();
  for (const auto& b : r.blocked_versions) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    e["version"] = b.version;
    e["reason"] = b.reason;
    j["blocked_versions"].push_back(std::move(e));
  }
  j["device_revoked"] = r.device_revoked;
  return j;
}

}  // namespace vq::account
