#include "vq/app_shell/tray_wiring.h"

namespace vq::app {

void wire_tray_commands(desktop::CommandTable& table, TrayHost& host, std::shared_ptr<TrayState> tray,
                        ThemeReader read_theme) {
  table.set_body("tray_update", [&host, tray, read_theme](const desktop::CommandCall& call) {
    return tray_update(host, *tray, read_theme, call.args());
  });
  table.set_body("tray_gate", [&host, tray, read_theme](const desktop::CommandCall& call) {
    return tray_gate(host, *tray, read_theme, call.args());
  });
  // Whether a tray is on screen at all: without one the page neither offers nor mentions it.
  table.set_body("tray_host", [tray](const desktop::CommandCall&) -> CommandResult {
    return nlohmann::ordered_json(tray->host.load());
  });
}

}  // namespace vq::app
