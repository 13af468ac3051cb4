/*
 * Fills the command table with the account and privacy commands. Most account commands share one
 * signature and are bound in a loop; the browser sign-ins also need the launcher, and the export
 * needs a target folder. Arguments and the account state reach each account body through
 * with_account.
 */
#include "vq/app_shell/account_wiring.h"

#include <string>

#include "state_body.h"
#include "vq/desktop/account/account_devices.h"
#include "vq/desktop/account/account_export.h"
#include "vq/desktop/account/account_legal.h"
#include "vq/desktop/account/account_otp.h"
#include "vq/desktop/account/account_session.h"
#include "vq/desktop/privacy/analytics.h"
#include "vq/desktop/privacy/privacy_commands.h"
#include "vq/desktop/privacy/privacy_state.h"

namespace vq::app {
namespace {

using desktop::CommandCall;

// Passes on the state's key rather than the state itself: the table is wired before the set-up has
// created the account state.
template <class F>
desktop::CommandBody with_account(F body) {
  return with_state_args(states::kAccount, std::move(body));
}

}  // namespace

// `launcher` is captured by reference and must outlive the table; `downloads` is moved into the
// export body.
void wire_account_commands(desktop::CommandTable& table, account::BrowserLauncher& launcher,
                           std::function<std::optional<std::filesystem::path>()> downloads) {
  using Plain = CommandResult (*)(account::AccountState&, const CommandArgs&);
  // The common function pointer type lets one loop bind these. A command with an extra dependency
  // does not fit it and gets its own lambda below.
  const std::pair<const char*, Plain> plain[] = {
      {"account_status", account::account_status},
      {"account_refresh", account::account_refresh},
      {"account_sign_out", account::account_sign_out},
      {"account_email_send", account::account_email_send},
      {"account_email_verify", account::account_email_verify},
      {"account_legal_texts", account::account_legal_texts},
      {"account_legal_current", account::account_legal_current},
      {"account_accept_legal", account::account_accept_legal},
      {"account_revoke_device", account::account_revoke_device},
      {"account_revoke_others", account::account_revoke_others},
      {"account_set_language", account::account_set_language},
      {"account_delete_send_code", account::account_delete_send_code},
      {"account_delete", account::account_delete},
  };
  for (const auto& [name, body] : plain) table.set_body(name, with_account(body));

  table.set_body("account_start_google",
                 with_account([&launcher](account::AccountState& s, const CommandArgs& a) {
                   return account::account_start_google(s, launcher, a);
                 }));
  table.set_body("account_start_microsoft",
                 with_account([&launcher](account::AccountState& s, const CommandArgs& a) {
                   return account::account_start_microsoft(s, launcher, a);
                 }));
  table.set_body("account_export", with_account([downloads = std::move(downloads)](account::AccountState& s,
                                                                                   const CommandArgs& a) {
                   // The folder is looked up at each export, not at wiring time. An empty
                   // `downloads` function gives the same "no folder" value as a failed lookup.
                   return account::account_export(s, downloads ? downloads() : std::nullopt, a);
                 }));

  table.set_body("privacy_status", with_privacy(privacy::privacy_status));
  table.set_body("privacy_save", with_privacy(privacy::privacy_save));
  table.set_body("telemetry_event", with_privacy(privacy::telemetry_event));
  table.set_body("error_report", with_privacy(privacy::error_report));
}

}  // namespace vq::app
