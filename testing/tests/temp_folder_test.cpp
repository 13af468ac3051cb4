/*
 * Checks that a TempFolder takes read-only content with it, and that folders made with the same
 * prefix and parent stay distinct.
 */
#include "vq/testing/temp_folder.h"

#include <gtest/gtest.h>

#include "vq/testing/files.h"

namespace vq::testing {
namespace {

namespace fs = std::filesystem;

// Tests make folders read-only to provoke write failures; the folder still goes with everything in
// it.
TEST(TempFolderTest, RemovesItselfWithReadOnlyFoldersInside) {
  // Kept outside the block, because the path is needed after the TempFolder is gone.
  fs::path made;
  {
    TempFolder folder("vq-temp-folder-test");
    ASSERT_FALSE(folder.path().empty());
    made = folder.path();
    EXPECT_TRUE(fs::is_directory(made));
    ASSERT_TRUE(write_file(made / "locked" / "inner" / "file.txt", "bytes"));
    // Entries cannot normally be removed from a folder without write permission. With two locked
    // levels, the destructor has to restore the rights recursively before it deletes.
    fs::permissions(made / "locked" / "inner", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(made / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // Read and search rights are left, so the file is still readable.
    EXPECT_EQ(read_file(made / "locked" / "inner" / "file.txt"), "bytes");
  }
  EXPECT_FALSE(fs::exists(made));
}

TEST(TempFolderTest, EachFolderIsNewAndUnderTheGivenParent) {
  TempFolder parent;
  ASSERT_FALSE(parent.path().empty());
  // Declared after `parent`, so both inner folders are removed before it.
  TempFolder first("vq-a", parent.path());
  // Same prefix and parent as `first`, so only the generated suffix can tell them apart.
  TempFolder second("vq-a", parent.path());
  ASSERT_FALSE(first.path().empty());
  EXPECT_EQ(first.path().parent_path(), parent.path());
  EXPECT_NE(first.path(), second.path());
  EXPECT_TRUE(read_file(first.path() / "absent").empty());
}

}  // namespace
}  // namespace vq::testing
