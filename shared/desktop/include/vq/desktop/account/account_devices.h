#pragma once
// Ending other installations' access to the account. Both commands block their thread for the
// request and the account check that follows it (run them on the worker pool).

#include "vq/core/command_args.h"
#include "vq/desktop/account/account_state.h"

namespace vq::account {

// `deviceId` (text, UUID form). Null, "invalid_device" or the request's error code.
CommandResult account_revoke_device(AccountState& state, const CommandArgs& args);
// Keeps this installation's device. Null, "invalid_device" or the request's error code.
CommandResult account_revoke_others(AccountState& state, const CommandArgs& args);

}  // namespace vq::account
