#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "vq/platform/trash.h"

namespace vq::platform {
namespace {

namespace fs = std::filesystem;

// The home trash is used for files on the home volume, so the fixture keeps HOME, the data folder
// and the file in one temporary folder.
TEST(FreedesktopTrashTest, FileLandsInDataHomeTrashWithItsRecord) {
  fs::path root = fs::temp_directory_path() / ("vq-trash-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "docs");
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  fs::path doc = root / "docs" / "Talk.md";
  std::ofstream(doc) << "hello";

  auto trash = make_freedesktop_trash();
  ASSERT_TRUE(trash->trash(doc)) << "trash failed";
  EXPECT_FALSE(fs::exists(doc));
  EXPECT_TRUE(fs::exists(root / "data" / "Trash" / "files" / "Talk.md"));
  EXPECT_TRUE(fs::exists(root / "data" / "Trash" / "info" / "Talk.md.trashinfo"));

  auto missing = trash->trash(root / "docs" / "gone.md");
  EXPECT_FALSE(missing);
  EXPECT_FALSE(trash->trash("relative.md"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace vq::platform
