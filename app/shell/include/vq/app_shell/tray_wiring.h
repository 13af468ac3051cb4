#pragma once
// Plugs the tray's commands (tray_update, tray_gate, tray_host) into the application table. Called
// once on the main thread, once the shell the tray host drives exists; the bodies then run inline
// on the main thread, where the tray lives.

#include <memory>

#include "vq/app_shell/app_tray.h"
#include "vq/desktop/command_frame.h"

namespace vq::app {

// `host` must outlive the table; `tray` is the state registered as "TrayState"; `read_theme` is
// the window thread's theme reader (TrayThemeReaders::latest).
void wire_tray_commands(desktop::CommandTable& table, TrayHost& host, std::shared_ptr<TrayState> tray,
                        ThemeReader read_theme);

}  // namespace vq::app
