#pragma once
// Plugs the account area's command bodies (session, browser and e-mailed sign-in, legal texts,
// devices, export, language and deletion) and the privacy commands into the desktop table. Called
// once on the main thread while the tables are built; the bodies then run on the command frame's
// threads and find the account and privacy states the set-up registered.

#include <filesystem>
#include <functional>
#include <optional>

#include "vq/desktop/account/account_signin.h"
#include "vq/desktop/command_frame.h"

namespace vq::app {

// `launcher` must outlive the table; `downloads` answers the user's Downloads folder (none when
// unknown) at the time of an export.
void wire_account_commands(desktop::CommandTable& table, account::BrowserLauncher& launcher,
                           std::function<std::optional<std::filesystem::path>()> downloads);

}  // namespace vq::app
