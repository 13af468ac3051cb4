/*
 * Checks the move of an old data folder into the new data and models folders, the file helpers and
 * the folder lock. The move tests lay out files under a fresh temporary root, call move() and
 * compare both sides. The result is the new path, or the old one when the database set could not
 * move whole, and then the other files stay too.
 */
#include "vq/app_shell/data_folder.h"

#include <gtest/gtest.h>

#include "vq/testing/files.h"
#include "vq/testing/temp_folder.h"

namespace vq::app {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class DataFolderTest : public ::testing::Test {
 protected:
  // An empty root would make the paths below relative, and the tests would write into the working
  // directory; a fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_FALSE(root_.empty()); }

  // The map gives a legacy model folder its new name; a folder without an entry stays where it is.
  fs::path move() {
    return move_legacy_data(legacy_, data_, models_, {{"parakeet-v3", "parakeet-v3-0123456789ab"}});
  }

  // Members are initialised in this order, so folder_ must precede root_, and root_ the three
  // paths built from it.
  testing::TempFolder folder_{"vq-data-folder"};
  const fs::path root_ = folder_.path();
  const fs::path legacy_ = root_ / "config" / "app.velmora.quilex";
  const fs::path data_ = root_ / "share" / "Velmora" / "Quilex";
  const fs::path models_ = root_ / "share" / "Velmora" / "Common" / "models";
};

// The exact identifier gives Velmora, and a suffix that starts with a dot is kept, so
// app.velmora.quilex.dev becomes Velmora.dev. The other names, even one that differs only in case,
// follow "Velmora." whole.
TEST(AppFolderNameTest, Rules) {
  struct Row {
    const char* configured;
    const char* expected;
  };
  const Row rows[] = {
      {"app.velmora.quilex", "Velmora"},      {"app.velmora.quilex.dev", "Velmora.dev"},
      {"app.velmora.quilex.", "Velmora."},    {"app.velmora.quilexdev", "Velmora.app.velmora.quilexdev"},
      {"app.velmora", "Velmora.app.velmora"}, {"App.velmora.quilex", "Velmora.App.velmora.quilex"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.configured);
    EXPECT_EQ(app_folder_name(row.configured, "app.velmora.quilex"), row.expected);
  }
}

// The new path is returned but not created, so a caller can't count on the folder being there.
TEST_F(DataFolderTest, NoLegacyFolderLeavesEverythingAlone) {
  EXPECT_EQ(move(), data_);
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(DataFolderTest, MovesTheDatabaseSetFilesAndModels) {
  write_file(legacy_ / "velmora.sqlite", "db");
  write_file(legacy_ / "velmora.sqlite-wal", "wal");
  write_file(legacy_ / "account-cache.json", "cache");
  // Present on both sides: the new folder's copy wins and the old one is left in place, not
  // deleted.
  write_file(legacy_ / "documents.json", "old");
  write_file(data_ / "documents.json", "new");
  write_file(legacy_ / "VELMORA.SQLITE.bak", "kept");
  write_file(legacy_ / "models" / "parakeet-v3" / "tokens.txt", "t");
  write_file(legacy_ / "models" / "unknown-model" / "x", "x");

  EXPECT_EQ(move(), data_);
  EXPECT_EQ(read_file(data_ / "velmora.sqlite"), "db");
  EXPECT_EQ(read_file(data_ / "velmora.sqlite-wal"), "wal");
  EXPECT_FALSE(fs::exists(data_ / "velmora.sqlite-journal"));
  EXPECT_EQ(read_file(data_ / "account-cache.json"), "cache");
  EXPECT_EQ(read_file(data_ / "documents.json"), "new");
  EXPECT_EQ(read_file(legacy_ / "documents.json"), "old");
  EXPECT_TRUE(fs::exists(legacy_ / "VELMORA.SQLITE.bak"));
  EXPECT_FALSE(fs::exists(data_ / "VELMORA.SQLITE.bak"));
  EXPECT_EQ(read_file(models_ / "parakeet-v3-0123456789ab" / "tokens.txt"), "t");
  EXPECT_TRUE(fs::exists(legacy_ / "models" / "unknown-model"));
  EXPECT_FALSE(fs::exists(legacy_ / "velmora.sqlite"));
}

// With everything moved out, the old folder goes, its emptied models folder included.
TEST_F(DataFolderTest, EmptiedLegacyFolderIsRemoved) {
  write_file(legacy_ / "velmora.sqlite", "db");
  write_file(legacy_ / "models" / "parakeet-v3" / "tokens.txt", "t");
  EXPECT_EQ(move(), data_);
  EXPECT_FALSE(fs::exists(legacy_));
}

// A link in place of the legacy folder, or of its models folder, stays whatever its target holds.
TEST_F(DataFolderTest, LinkedLegacyFoldersAreNeverRemoved) {
  const fs::path user = root_ / "user";
  fs::create_directories(user / "empty");
  fs::create_directories(legacy_.parent_path());
  fs::create_directory_symlink(user, legacy_);
  move();
  EXPECT_TRUE(fs::is_symlink(legacy_));
  // Removes the link itself and not its target, so user/empty is still there for the second half.
  fs::remove(legacy_);
  fs::create_directories(legacy_);
  fs::create_directory_symlink(user / "empty", legacy_ / "models");
  move();
  EXPECT_TRUE(fs::is_symlink(legacy_ / "models"));
  EXPECT_TRUE(fs::is_directory(user / "empty"));
}

// The -shm file belongs to the old database, so it must not land beside the one already in the new
// folder. This is no failure: the new path is returned and crash.log still moves.
TEST_F(DataFolderTest, ExistingDatabaseKeepsTheLegacySetInPlace) {
  write_file(data_ / "velmora.sqlite", "mine");
  write_file(legacy_ / "velmora.sqlite", "old");
  write_file(legacy_ / "velmora.sqlite-shm", "old-shm");
  write_file(legacy_ / "crash.log", "log");
  write_file(legacy_ / "models" / "parakeet-v3" / "a", "a");
  // Even an empty folder under the new name keeps the legacy model from moving.
  fs::create_directories(models_ / "parakeet-v3-0123456789ab");

  EXPECT_EQ(move(), data_);
  EXPECT_EQ(read_file(data_ / "velmora.sqlite"), "mine");
  EXPECT_FALSE(fs::exists(data_ / "velmora.sqlite-shm"));
  EXPECT_EQ(read_file(data_ / "crash.log"), "log");
  EXPECT_TRUE(fs::exists(legacy_ / "velmora.sqlite-shm"));
  EXPECT_TRUE(fs::exists(legacy_ / "models" / "parakeet-v3" / "a"));
}

TEST_F(DataFolderTest, AFailedCompanionMoveSendsTheWholeSetBack) {
  write_file(legacy_ / "velmora.sqlite", "db");
  write_file(legacy_ / "velmora.sqlite-journal", "journal");
  write_file(legacy_ / "velmora.sqlite-wal", "wal");
  write_file(legacy_ / "settings.json", "s");
  // A folder in the way of the write-ahead log: neither a rename nor the staged copy can replace it.
  write_file(data_ / "velmora.sqlite-wal" / "blocker", "x");

  // The old path comes back because the complete set is there; a database parted from its
  // write-ahead log could lose committed changes.
  EXPECT_EQ(move(), legacy_);
  EXPECT_EQ(read_file(legacy_ / "velmora.sqlite"), "db");
  EXPECT_EQ(read_file(legacy_ / "velmora.sqlite-journal"), "journal");
  EXPECT_EQ(read_file(legacy_ / "velmora.sqlite-wal"), "wal");
  EXPECT_FALSE(fs::exists(data_ / "velmora.sqlite"));
  EXPECT_FALSE(fs::exists(data_ / "velmora.sqlite-journal"));
  EXPECT_FALSE(fs::exists(data_ / "velmora.sqlite-wal.moving"));
  // Nothing else moves in a start whose database set stayed behind.
  EXPECT_TRUE(fs::exists(legacy_ / "settings.json"));
}

TEST_F(DataFolderTest, FileOperations) {
  write_file(root_ / "tree" / "a" / "b.txt", "b");
  write_file(root_ / "tree" / "c.txt", "c");
  ASSERT_TRUE(copy_tree(root_ / "tree", root_ / "copy"));
  EXPECT_EQ(read_file(root_ / "copy" / "a" / "b.txt"), "b");
  EXPECT_FALSE(copy_tree(root_ / "tree", root_ / "copy"));  // the top folder must not exist
  ASSERT_TRUE(move_path(root_ / "copy", root_ / "moved"));
  EXPECT_FALSE(fs::exists(root_ / "copy"));
  EXPECT_EQ(read_file(root_ / "moved" / "c.txt"), "c");
  ASSERT_TRUE(remove_path(root_ / "moved"));
  EXPECT_FALSE(fs::exists(root_ / "moved"));
  EXPECT_TRUE(remove_path(root_ / "never-there"));
}

// One holder at a time, across processes as across opens; the lock goes with its holder.
TEST_F(DataFolderTest, TheDataFolderLockHasOneHolder) {
  // The folder does not exist yet: taking the lock creates it, with access for its owner alone.
  auto first = lock_data_folder(data_);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(fs::status(data_).permissions() & fs::perms::all, fs::perms::owner_all);
  auto second = lock_data_folder(data_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, ErrorCode::kBusy);
  EXPECT_EQ(second.error().message, "the data is in use by another session");
  // Assigning an empty descriptor closes the held one, which frees the lock for the next call.
  first = UniqueFd();
  EXPECT_TRUE(lock_data_folder(data_));
}

}  // namespace
}  // namespace vq::app
