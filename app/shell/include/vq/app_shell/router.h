#pragma once
// The command boundary: the per-window command permissions and the router that sends the 40
// desktop names to the desktop handler and every other name to the application handler.
// Built once on the main thread; `dispatch_page_call` may then be called from the thread that
// delivers the page's calls (the main loop) or any other.

#include <string_view>

#include "vq/desktop/command_frame.h"
#include "vq/platform/shell.h"

namespace vq::app {

// Whether the window `label` may call the program command `name`: "main" every command but
// about_route, reader_report, reader_request_stop and reader_state; "reader" reader_command,
// reader_report, reader_request_stop and reader_state; "about" about_route, prefs_get,
// update_check and update_status. Only names that have an arm are ever granted.
bool window_allows(std::string_view label, std::string_view name);

// The shell's per-window lists: the program commands window_allows grants, plus the shell's own
// window operations for the frameless windows' title bars.
platform::WindowPermissions window_permissions();

// "Command {} not allowed by ACL".
std::string command_not_allowed_text(std::string_view name);

class Router {
 public:
  // Both tables must outlive the router.
  Router(const desktop::CommandTable& desktop, const desktop::CommandTable& app)
      : desktop_(desktop), app_(app) {}

  // The invoke handler: a desktop name goes to the desktop handler, any other to the application
  // handler. True when an arm took the invoke; on false the invoke is left as it was, so nothing
  // is copied before the decision.
  bool invoke_router(desktop::Invoke&& invoke) const;

  // What the shell does with a page call: the window's permissions first ("Command {} not allowed
  // by ACL"), then the router; a name no arm took is answered "Command {} not found".
  void dispatch_page_call(desktop::Invoke invoke) const;

 private:
  const desktop::CommandTable& desktop_;
  const desktop::CommandTable& app_;
};

}  // namespace vq::app
