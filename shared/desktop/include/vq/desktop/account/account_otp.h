#pragma once
// Sign-in with a six-digit code sent by e-mail, and the same flow as the re-check before an account
// deletion. The commands block their thread for the requests (run them on the worker pool); the
// state lock is taken only for short copies.

#include <string>
#include <string_view>

#include "vq/base/result.h"
#include "vq/core/command_args.h"
#include "vq/desktop/account/account_state.h"

namespace vq::account {

inline constexpr uint8_t kMaxCodeAttempts = 5;

// Trims, lower-cases ASCII, checks the address, requests the code and, when nothing else was started
// meanwhile, keeps the new pending sign-in. The failure text is the answer's error code.
Result<void> send_email_code(AccountState& state, std::string_view email, std::string_view lang,
                             bool for_deletion);

// Router-ready: `email` (text). Null or an error code.
CommandResult account_email_send(AccountState& state, const CommandArgs& args);
// Router-ready: `code` (text). Null or an error code; the page learns the sign-in from the status.
CommandResult account_email_verify(AccountState& state, const CommandArgs& args);

}  // namespace vq::account
