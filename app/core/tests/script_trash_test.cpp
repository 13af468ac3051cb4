// script_delete through the real freedesktop Trash: the file lands in $XDG_DATA_HOME/Trash.
#include <gtest/gtest.h>

#include "test_support.h"
#include "vq/app_core/database.h"
#include "vq/app_core/script_ops.h"
#include "vq/testing/scoped_environment.h"

namespace vq::app {
namespace {

namespace fs = std::filesystem;
using namespace vq::app::testing;

TEST(ScriptTrashTest, DeletedScriptLandsInTheDesktopTrash) {
  TempFolder folder;
  // The home trash serves files on the home volume: HOME, the data folder and the documents share
  // one temporary folder. GLib reads both variables on first use, which is here.
  vq::testing::ScopedEnvironment environment;
  environment.set("HOME", folder.path().string());
  environment.set("XDG_DATA_HOME", (folder.path() / "data").string());
  fs::create_directories(folder.path() / "docs");
  auto trash = platform::make_freedesktop_trash();
  Library library(*open_memory_database(), folder.path() / "docs", *trash);
  auto done = library.store().with([&](LibraryStore& store) -> Result<void> {
    VQ_TRY(int64_t id, create_script(store, "Talk", "to keep", std::nullopt));
    return delete_script(store, id);
  });
  ASSERT_TRUE(done && *done);
  EXPECT_FALSE(fs::exists(folder.path() / "docs" / "Talk.md"));
  EXPECT_TRUE(read_file(folder.path() / "data" / "Trash" / "files" / "Talk.md").ends_with("to keep"));
  EXPECT_TRUE(fs::exists(folder.path() / "data" / "Trash" / "info" / "Talk.md.trashinfo"));
}

}  // namespace
}  // namespace vq::app
