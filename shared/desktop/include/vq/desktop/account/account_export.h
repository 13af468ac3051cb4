#pragma once
// Commands on the account as a whole: its interface language, the export of everything the service
// holds about it, and its deletion after a fresh e-mailed code. All block their thread for the
// requests (run them on the worker pool).

#include <filesystem>
#include <optional>
#include <string>

#include "vq/core/command_args.h"
#include "vq/core/strict_json.h"
#include "vq/desktop/account/account_state.h"

namespace vq::account {

inline constexpr auto kDeleteWindow = std::chrono::seconds(540);

// "velmora-account-{14 digits of exported_at}.json", or "velmora-account-export.json".
std::string export_file_name(const json::Value& reply);
// Two-space indentation, object keys in ascending byte order, no final line break.
std::string export_file_text(const json::Value& reply);

// `lang` ("es" or "en"). Null, "invalid_language", "server" or the request's error code.
CommandResult account_set_language(AccountState& state, const CommandArgs& args);
// Writes the export into `downloads` (the user's Downloads folder; none when unknown) and answers
// the file name. "no_downloads", "write_failed" or the request's error code.
CommandResult account_export(AccountState& state, const std::optional<std::filesystem::path>& downloads,
                             const CommandArgs& args);
// `lang` ("es" or "en"). E-mails the code of the deletion re-check.
CommandResult account_delete_send_code(AccountState& state, const CommandArgs& args);
// Deletes the account when the re-check succeeded at most 540 s ago, else "reauth_required".
CommandResult account_delete(AccountState& state, const CommandArgs& args);

}  // namespace vq::account
