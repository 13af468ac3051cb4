#pragma once
// The about window: a small frameless window owned by the main window, showing the page's about
// view. open_about_window opens it (or focuses the one that is open, asking it for an update check
// in check mode); about_route sends one of its three links to the main window.
//
// Threads: any but the window loop itself for open_about_window (it waits for the shell's
// answers); about_route posts to the loop and may run on the command thread.

#include <string_view>

#include "vq/base/result.h"
#include "vq/core/command_args.h"
#include "vq/platform/shell.h"

namespace vq::app {

// Label "about", "index.html?view=about" (with "&check=1" in check mode), 480 × 560, frameless,
// fixed size, no minimise or maximise button, no taskbar entry, owned by "main".
platform::WindowOptions about_window_options(bool check);

// Focuses an open about window (sending "about-check" first in check mode), or creates one; fails
// with "main window missing" when there is neither, or with the shell's text.
Result<void> open_about_window(platform::Shell& shell, bool check);

// True for "legal", "licenses" and "whatsnew", compared exactly.
bool is_about_route(std::string_view route);

// Command about_route {route}: "unknown route" before anything else, then "main window missing";
// restores and focuses the main window and sends it "route" with the text.
CommandResult about_route(platform::Shell& shell, const CommandArgs& args);

}  // namespace vq::app
