#pragma once
// Opener shows a folder in the user's file manager; FolderPicker asks the user for a folder. Both
// are window-agnostic: the picker takes the parent window as an opaque handle (a GtkWindow*) or
// none. Opener may be called from any thread; FolderPicker from any thread but the main loop's (the
// Linux picker shows its dialog on the GTK main loop, which keeps running, and blocks the caller
// until the user answers).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vq/base/result.h"

namespace vq::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Result<void> open_folder(const std::filesystem::path& folder) = 0;
};

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // The chosen folder, or none when the user cancelled.
  virtual Result<std::optional<std::filesystem::path>> pick_folder(const std::string& title,
                                                                   const std::filesystem::path& start,
                                                                   void* parent_window = nullptr) = 0;
  // The exit: every picker on screen closes as cancelled, one asked for but not shown yet answers so
  // too, and later ones answer so at once. On the thread that ran the window loop.
  virtual void close_all() {}
};

// The desktop's default handler for the folder's file:// address (g_app_info_launch_default_for_uri),
// else "xdg-open" started with an argument list, never through a shell.
std::unique_ptr<Opener> make_desktop_opener();
// Opens an address with the desktop's default handler of its scheme: "xdg-open" started with an
// argument list, never through a shell, and reaped on a thread of its own (xdg-open may wait for
// the handler, a browser, to end). Any thread.
Result<void> open_url(const std::string& url);

// The GTK file chooser in folder mode. Needs GTK initialised and its main loop running.
std::unique_ptr<FolderPicker> make_gtk_folder_picker();

}  // namespace vq::platform
