/*
 * Revokes devices on the account by remote procedure, either one device named by the caller or the
 * others while this one is kept. Both commands go through revoke, which sends one device id under
 * the member name that the procedure expects. A failed call returns its code at once; after a
 * success check_account runs before the null answer.
 */
#include "vq/desktop/account/account_devices.h"

#include "command_guard.h"
#include "vq/core/account/account_util.h"
#include "vq/desktop/account/account_check.h"
#include "vq/desktop/account/account_service.h"

namespace vq::account {
namespace {

CommandResult revoke(AccountState& state, std::string_view procedure, std::string_view member,
                     const std::string& device_id) {
  nlohmann::ordered_json body;
  body[std::string(member)] = device_id;
  auto reply = backend_rpc(state, procedure, body);
  if (!reply) return unexpected(std::string(reply.error().code()));
  check_account(state);
  return detail::null_answer();
}

}  // namespace

CommandResult account_revoke_device(AccountState& state, const CommandArgs& args) {
  return guard_command("account_revoke_device", [&]() -> CommandResult {
    VQ_TRY(std::string device_id, args.required("deviceId", json::read_string));
    if (!is_uuid_text(device_id)) return unexpected("invalid_device");
    return revoke(state, "revoke_device", "p_device_id", device_id);
  });
}

CommandResult account_revoke_others(AccountState& state, const CommandArgs&) {
  return guard_command("account_revoke_others", [&]() -> CommandResult {
    // The lock lasts only for this expression. It must be free again before revoke, because
    // backend_rpc takes the same lock to find a token.
    std::optional<std::string> own = state.lock()->device_id;
    if (!own) return unexpected("invalid_device");
    return revoke(state, "revoke_other_devices", "p_keep_device_id", *own);
  });
}

}  // namespace vq::account
