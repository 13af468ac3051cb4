#include "vq/testing/temp_folder.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace vq::testing {
namespace {

namespace fs = std::filesystem;

// Tests make folders read-only to provoke write failures; give the owner its rights back on every
// folder below `dir` so that nothing is left behind.
void make_removable(const fs::path& dir) {
  std::error_code ignored;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (const auto& entry : fs::directory_iterator(dir, ignored)) {
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) make_removable(entry.path());
  }
}

}  // namespace

TempFolder::TempFolder(std::string_view prefix, const fs::path& parent) {
  std::error_code failed;
  const fs::path root = parent.empty() ? fs::temp_directory_path(failed) : parent;
  if (failed) return;
  std::string pattern = (root / (std::string(prefix) + ".XXXXXX")).string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  make_removable(path_);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace vq::testing
