#pragma once
// Trash: deleted scripts go to the desktop's trash so the user can restore them; nothing here ever
// unlinks a file. Implementations may be called from any thread.

#include <filesystem>
#include <memory>

#include "vq/base/result.h"

namespace vq::platform {

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the file at the absolute `path` into the trash. Fails when the trash cannot take it.
  virtual Result<void> trash(const std::filesystem::path& path) = 0;
};

// The freedesktop Trash ($XDG_DATA_HOME/Trash, or the volume's .Trash-$UID) through g_file_trash.
std::unique_ptr<Trash> make_freedesktop_trash();

}  // namespace vq::platform
