#pragma once
// Plugs shortcuts_apply into the application table, over the system-wide hot-key facility. Called
// once on the main thread, once the toolkit the facility needs is started; the body then runs
// inline on the main thread.

#include <memory>

#include "vq/app_shell/shortcuts.h"
#include "vq/desktop/command_frame.h"
#include "vq/platform/global_shortcuts.h"

namespace vq::app {

// `hotkeys` must outlive the table; `registered` is the state registered as "Registered".
void wire_shortcuts_commands(desktop::CommandTable& table, platform::GlobalShortcuts& hotkeys,
                             std::shared_ptr<Registered> registered);

}  // namespace vq::app
