#pragma once
// Plugs the library's own command bodies (scripts, documents folder, profiles and preferences)
// into the application table, and gives the run routine the library as the profile commands see
// it. Called once on the main thread while the tables are built; the bodies then run on the
// command frame's threads.

#include "vq/app_core/library.h"
#include "vq/app_core/profile_commands.h"
#include "vq/desktop/command_frame.h"
#include "vq/platform/opener.h"

namespace vq::app {

// The library as LibraryAccess: its user lock and its store lock. `library` must outlive it.
LibraryAccess library_access(Library& library);
// The same for the window's thread, which must never wait behind a long library task: the store
// is taken only when it is free at once, else with_connection fails with "library busy" (kBusy).
LibraryAccess library_access_without_waiting(Library& library);

// The opener and picker must outlive the table.
void wire_library_commands(desktop::CommandTable& table, platform::Opener& opener,
                           platform::FolderPicker& picker);

}  // namespace vq::app
