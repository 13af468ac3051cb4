#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vq/platform/trash.h"
#include "vq/testing/scoped_environment.h"
#include "vq/testing/temp_folder.h"

namespace vq::platform {
namespace {

namespace fs = std::filesystem;

// The home trash is used for files on the home volume, so the fixture keeps HOME, the data folder
// and the file in one temporary folder.
TEST(FreedesktopTrashTest, FileLandsInDataHomeTrashWithItsRecord) {
  testing::TempFolder folder("vq-trash");
  ASSERT_FALSE(folder.path().empty());
  const fs::path& root = folder.path();
  fs::create_directories(root / "docs");
  testing::ScopedEnvironment environment;
  environment.set("HOME", root.string());
  environment.set("XDG_DATA_HOME", (root / "data").string());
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
}

}  // namespace
}  // namespace vq::platform
