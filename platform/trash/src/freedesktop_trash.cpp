// The freedesktop Trash through GIO. g_file_trash picks the home trash ($XDG_DATA_HOME/Trash) for
// files on the home volume and the volume's own ".Trash-$UID" elsewhere, writing the .trashinfo
// record the file managers read. It fails (G_IO_ERROR_NOT_SUPPORTED) where no trash can be made,
// and then the file stays where it is: the caller reports the failure instead of deleting.

#include <gio/gio.h>

#include <memory>

#include "vq/platform/glib_handles.h"
#include "vq/platform/trash.h"

namespace vq::platform {
namespace {

class FreedesktopTrash final : public Trash {
 public:
  Result<void> trash(const std::filesystem::path& path) override {
    if (!path.is_absolute()) return unexpected(ErrorCode::kInvalidInput, "trash needs an absolute path");
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GError* raw = nullptr;
    if (!g_file_trash(file.get(), nullptr, &raw)) {
      GErrorPtr error(raw);
      return unexpected(ErrorCode::kIo, error ? error->message : "trash failed");
    }
    return ok();
  }
};

}  // namespace

std::unique_ptr<Trash> make_freedesktop_trash() { return std::make_unique<FreedesktopTrash>(); }

}  // namespace vq::platform
