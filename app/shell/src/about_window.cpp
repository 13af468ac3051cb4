/*
 * Describes and opens the about window, and sends the main window to a page chosen there. A live
 * about window is focused and reused; a new one needs the main window as its owner. A route
 * request is checked, then brings the main window forward, then emits the route event.
 */
#include "vq/app_shell/about_window.h"

#include "vq/core/events.h"
#include "vq/desktop/init.h"

namespace vq::app {

platform::WindowOptions about_window_options(bool check) {
  platform::WindowOptions o;
  o.label = "about";
  o.page = check ? "index.html?view=about&check=1" : "index.html?view=about";
  o.title = velmora_desktop::config().display_name;
  o.width = 480;
  o.height = 560;
  o.resizable = false;
  o.minimizable = false;
  o.maximizable = false;
  o.decorations = false;
  o.skip_taskbar = true;
  o.shown_when_ready = true;
  o.owner = "main";
  return o;
}

Result<void> open_about_window(platform::Shell& shell, bool check) {
  if (shell.has_window("about")) {
    // The page starts the check itself when it hears this; the native side never does.
    if (check) (void)events::emit<events::kAboutCheck>(shell);
    return shell.focus("about");
  }
  // The options name "main" as the owner, so creation is refused here when that window is gone.
  if (!shell.has_window("main")) return unexpected(ErrorCode::kNotFound, "main window missing");
  // The check flag travels in the address: the view starts the check once it has loaded.
  return shell.create_window(about_window_options(check));
}

// Exact, case-sensitive match: "legal" passes, while "Legal" or "legal/" is refused.
bool is_about_route(std::string_view route) {
  return (route.size() == 8 && (route == "whatsnew" || route == "licenses")) ||
         (route.size() == 5 && route == "legal");
}

CommandResult about_route(platform::Shell& shell, const CommandArgs& args) {
  auto route = args.required("route", json::read_string);
  if (!route) return std::move(route).error();
  if (!is_about_route(*route)) return Error(ErrorCode::kInvalidInput, "unknown route");
  if (!shell.has_window("main")) return Error(ErrorCode::kNotFound, "main window missing");
  (void)shell.unminimize("main");
  // A failed unminimize is ignored, but a failed focus ends the command before the route event is
  // emitted.
  if (auto focused = shell.focus("main"); !focused) return std::move(focused).error();
  (void)events::emit<events::kRoute>(shell, *route);
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vq::app
