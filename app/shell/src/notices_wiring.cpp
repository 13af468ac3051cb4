/*
 * Binds the notices, feedback and survey commands. notices_server works on the notices state and
 * looks up the account itself, while the feedback and survey bodies share one signature over the
 * privacy and account states, so one loop binds them through with_privacy.
 */
#include "vq/app_shell/notices_wiring.h"

#include "state_body.h"
#include "vq/desktop/notices/notices.h"
#include "vq/desktop/privacy/feedback_commands.h"
#include "vq/desktop/privacy/survey_commands.h"

namespace vq::app {
namespace {

using desktop::CommandCall;
using PrivacyBody = CommandResult (*)(privacy::PrivacyState&, account::AccountState&, const CommandArgs&);

// Calls feedback_send with exactly these three arguments, in the PrivacyBody form that the table
// below stores.
CommandResult send_feedback(privacy::PrivacyState& p, account::AccountState& a, const CommandArgs& args) {
  return privacy::feedback_send(p, a, args);
}

}  // namespace

void wire_notices_commands(desktop::CommandTable& table) {
  table.set_body("notices_server",
                 with_state(states::kNotices, [](desktop::NoticesState& notices, const CommandCall& call) {
                   // Fetched per call: without a registered account, the command answers
                   // missing_state and notices_server is not called.
                   auto account = call.state(states::kAccount);
                   if (!account) return missing_state(states::kAccount);
                   return desktop::notices_server(*account, notices, desktop::notice_link_domain());
                 }));
  const std::pair<const char*, PrivacyBody> bodies[] = {
      {"feedback_send", send_feedback},          {"feedback_reply", privacy::feedback_reply},
      {"feedback_list", privacy::feedback_list}, {"survey_fetch", privacy::survey_fetch},
      {"survey_shown", privacy::survey_shown},   {"survey_dismiss", privacy::survey_dismiss},
      {"survey_send", privacy::survey_send},
  };
  for (const auto& [name, body] : bodies) table.set_body(name, with_privacy(body));
}

}  // namespace vq::app
