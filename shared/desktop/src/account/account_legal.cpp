/*
 * Fetches legal texts for display and records that the user accepted the pending ones. Replies
 * pass through read_legal_texts, then through checks that differ by command, and write_legal_texts
 * turns them back into JSON. The pending ids come from last_record, copied under the lock;
 * account_accept_legal sends exactly those and takes only the age confirmation from its caller,
 * then runs check_account once the backend has agreed.
 */
#include "vq/desktop/account/account_legal.h"

#include <array>

#include "command_guard.h"
#include "vq/core/account/account_record.h"
#include "vq/core/account/account_util.h"
#include "vq/desktop/account/account_check.h"
#include "vq/desktop/account/account_service.h"

namespace vq::account {
namespace {

// read_one takes the values by position, so this order must stay in step with the order in which
// it fills LegalText.
constexpr std::array<std::string_view, 5> kFields = {"id", "kind", "version", "title", "body"};

std::optional<LegalText> read_one(const json::Value& v) {
  auto f = read_string_fields(v, kFields);
  if (!f) return std::nullopt;
  return LegalText{std::move((*f)[0]), std::move((*f)[1]), std::move((*f)[2]), std::move((*f)[3]),
                   std::move((*f)[4])};
}

}  // namespace

// All or nothing: one malformed entry rejects the whole reply. An empty array is valid and gives
// an empty list, which differs from nullopt.
std::optional<std::vector<LegalText>> read_legal_texts(const json::Value& reply) {
  if (!reply.is_array()) return std::nullopt;
  std::vector<LegalText> out;
  for (const auto& item : reply.items()) {
    auto text = read_one(item);
    if (!text) return std::nullopt;
    out.push_back(std::move(*text));
  }
  return out;
}

nlohmann::ordered_json write_legal_texts(const std::vector<LegalText>& texts) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& t : texts) {
    nlohmann::ordered_json o;
    o["id"] = t.id;
    o["kind"] = t.kind;
    o["version"] = t.version;
    o["title"] = t.title;
    o["body"] = t.body;
    out.push_back(std::move(o));
  }
  return out;
}

CommandResult account_legal_texts(AccountState& state, const CommandArgs&) {
  return guard_command("account_legal_texts", [&]() -> CommandResult {
    std::vector<std::string> ids;
    {
      auto f = state.lock();
      if (f->last_record)
        for (const auto& ref : f->last_record->pending_legal) ids.push_back(ref.id);
    }
    // With no record or nothing pending the answer is an empty array, and no request with an empty
    // id filter is sent.
    if (ids.empty()) return nlohmann::ordered_json::array();
    std::string joined;
    // The comma goes in front of each id but the first, so ids A and B become "A,B".
    for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
    // The ids are UUID text (the record's validation), so they need no escaping here.
    auto reply =
        backend_select(state, "legal_documents?select=id,kind,version,title,body&id=in.(" + joined + ")");
    if (!reply) return unexpected(std::string(reply.error().code()));
    auto texts = read_legal_texts(*reply);
    // Fewer texts than ids are accepted, but more cannot be an answer to this query.
    if (!texts || texts->size() > ids.size()) return unexpected("server");
    for (const auto& t : *texts) {
      bool asked = false;
      // Each text must carry an id that was asked for; a single stray one fails the whole answer.
      for (const auto& id : ids) asked = asked || id == t.id;
      if (!asked || t.body.size() > kMaxLegalBodyBytes) return unexpected("server");
    }
    return write_legal_texts(*texts);
  });
}

CommandResult account_legal_current(AccountState& state, const CommandArgs&) {
  return guard_command("account_legal_current", [&]() -> CommandResult {
    auto reply = backend_rpc(state, "current_legal_texts", nlohmann::ordered_json::object());
    if (!reply) return unexpected(std::string(reply.error().code()));
    auto texts = read_legal_texts(*reply);
    if (!texts || texts->size() > 2) return unexpected("server");
    for (const auto& t : *texts) {
      // There is no list of requested ids to compare with here, so the id is checked by its form
      // and the kind against the two known values.
      if (!is_uuid_text(t.id) || (t.kind != "terms" && t.kind != "privacy") ||
          t.body.size() > kMaxLegalBodyBytes)
        return unexpected("server");
    }
    return write_legal_texts(*texts);
  });
}

CommandResult account_accept_legal(AccountState& state, const CommandArgs& args) {
  return guard_command("account_accept_legal", [&]() -> CommandResult {
    VQ_TRY(bool age_confirmed, args.required("ageConfirmed", json::read_bool));
    std::vector<std::string> ids;
    // Stays true when there is no record, so an unknown requirement is treated as one that
    // applies.
    bool age_required = true;
    {
      auto f = state.lock();
      if (f->last_record) {
        for (const auto& ref : f->last_record->pending_legal) ids.push_back(ref.id);
        age_required = f->last_record->age_required;
      }
    }
    // Comes before the test for an empty list, so a missing age confirmation is reported even when
    // no document is pending.
    if (age_required && !age_confirmed) return unexpected("age_required");
    if (ids.empty()) return detail::null_answer();
    nlohmann::ordered_json body;
    body["p_document_ids"] = ids;
    body["p_age_confirmed"] = age_confirmed;
    auto reply = backend_rpc(state, "accept_legal", body);
    if (!reply) return unexpected(std::string(reply.error().code()));
    check_account(state);
    return detail::null_answer();
  });
}

}  // namespace vq::account
