#pragma once
// The feedback commands: a new thread, a reply to one, and the user's threads with their replies.
// They need a ready account but no consent. Each blocks on one request to the account service: run
// them on a worker. Any thread.

#include "vq/base/clock.h"
#include "vq/core/command_args.h"
#include "vq/desktop/privacy/privacy_state.h"

namespace vq::privacy {

inline constexpr std::chrono::seconds kFeedbackSpacing{5};

// Command "feedback_send" {"category","body"}. Checks in the order not_ready, bad_category,
// empty_text, text_too_long, rate_limited (5 s after the last accepted send, on `clock`'s monotonic
// time, stamped before the request goes out), then the account errors.
CommandResult feedback_send(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args,
                            const Clock& clock = system_clock());
// Command "feedback_reply" {"feedbackId","body"}: not_ready, bad_id, empty_text, text_too_long.
CommandResult feedback_reply(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args);
// Command "feedback_list": the threads, newest first, or "unexpected feedback" for a reply that
// breaks any rule.
CommandResult feedback_list(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args);

}  // namespace vq::privacy
