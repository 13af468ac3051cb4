#pragma once
// The survey commands: fetch the one survey this program can show into the cache, and report what
// the user did with it. All need the consent to surveys; each blocks on one request to the
// product-analytics service, so run them on a worker. Any thread.

#include "vq/core/command_args.h"
#include "vq/desktop/privacy/privacy_state.h"

namespace vq::privacy {

// Command "survey_fetch": the first acceptable survey of "{analytics url}/api/surveys/?token=…" as
// the page's JSON, or null; replaces the cache either way. Fails with "not_ready", "no_consent",
// "not_configured", "network" or "server"; a failure leaves the cache unchanged.
CommandResult survey_fetch(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args);
// Commands "survey_shown", "survey_dismiss" {"surveyId"} and "survey_send" {"surveyId","answers"}:
// one event each for the cached survey. A successful dismissal or submission empties the cache.
CommandResult survey_shown(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args);
CommandResult survey_dismiss(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args);
CommandResult survey_send(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args);

}  // namespace vq::privacy
