/*
 * Exercises whole-file replacement through a temporary sibling, the clean-up of siblings left by
 * interrupted saves, and bounded reads and opens of the program's own files. The tests run against
 * a real temporary folder and look at what is left in it, so a stray temporary shows up as well as
 * wrong content. Where the temporary's name matters, the variant that takes it as an argument lets
 * a test occupy that name first. The clean-up tests plant files by hand and check both the
 * returned count and which names survive.
 */
#include "vq/core/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "vq/core/utf8.h"
#include "vq/testing/files.h"
#include "vq/testing/temp_folder.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  // Counts files, links and folders directly inside the folder, not what lies deeper. The
  // default-made iterator that {} stands for is the end of the listing.
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  testing::TempFolder folder_{"vq-files"};
  // Must stay below folder_: members are initialised in declaration order, and this one is read
  // from that object.
  const fs::path dir_ = folder_.path();
};

TEST_F(AtomicWriteTest, CreatesAndReplacesLeavingNoTemporaryFile) {
  fs::path target = dir_ / "notes.md";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  // The same target receives 5 bytes, then 3,000,000, then none. A write that appended, or that
  // left the tail of a longer old file in place, would show at the last step.
  std::string big(3'000'000, 'x');
  ASSERT_TRUE(write_file_atomic(target, big));
  EXPECT_EQ(read_file(target), big);
  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_EQ(read_file(target), "");
  // After three writes the target is the sole entry, so no write left its temporary behind.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicWriteTest, ModeIsAppliedAtCreation) {
  fs::path target = dir_ / "cache.json";
  ASSERT_TRUE(write_file_atomic(target, "{}", 0600));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that stat puts in the same field. 0600 grants nothing to
  // group or others, so a common umask such as 022 has nothing to take away from it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicWriteTest, FailedRenameKeepsOldTargetAndRemovesTemporary) {
  // A directory in place of the target makes the final rename fail after the data was written.
  fs::path target = dir_ / "taken";
  // The child makes the folder non-empty, and its survival shows that the failed write did not
  // clear the way for itself.
  fs::create_directories(target / "child");
  auto r = write_file_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(target / "child"));
  // The one entry is "taken"; its child is a level deeper and is not counted.
  EXPECT_EQ(entries(), 1u) << "temporary file removed";
}

TEST_F(AtomicWriteTest, MissingFolderFailsWithSystemText) {
  auto r = write_file_atomic(dir_ / "absent" / "x.md", "new");
  ASSERT_FALSE(r);
  // The text comes from the system's ENOENT, whose number on Linux is 2. The count of zero below
  // shows that the missing parent folder was not created on the way.
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(entries(), 0u);
}

TEST_F(AtomicWriteTest, ExistingTemporaryNameIsNeverReused) {
  fs::path target = dir_ / "c.json";
  fs::path temp = dir_ / "c.json.tmp";
  // The unnamed stream is closed at the end of this statement, so the content is on file before
  // the write is tried.
  std::ofstream(temp) << "someone else's";
  auto r = write_file_atomic_via(target, temp, "mine", 0600);
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(temp), "someone else's") << "O_EXCL: another file is never overwritten";
  EXPECT_FALSE(fs::exists(target));
  // With the name free again the identical call succeeds, which proves that the occupied temporary
  // alone caused the refusal.
  fs::remove(temp);
  ASSERT_TRUE(write_file_atomic_via(target, temp, "mine", 0600));
  EXPECT_EQ(read_file(target), "mine");
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(AtomicWriteTest, TemporaryIsASiblingNamedAfterTheTarget) {
  // A symbolic link planted where the temporary would go is not followed.
  fs::path target = dir_ / "doc.md";
  ASSERT_TRUE(write_file_atomic(target, "a"));
  // Looks at names, not just a count: anything but the target itself in the folder fails here.
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "doc.md");
  fs::path temp = dir_ / "doc.md.000000000000.saving";
  // The link points to a file that does not exist. An open that followed it would create
  // "elsewhere", which is what the last check looks for; exclusive creation fails on the link
  // itself.
  fs::create_symlink(dir_ / "elsewhere", temp);
  EXPECT_FALSE(write_file_atomic_via(target, temp, "b", 0644));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

// A name near the 255-byte limit: the sibling's name is shortened, never the target's, and a
// multi-byte character is never cut in two.
TEST_F(AtomicWriteTest, TargetsWithLongNamesAreWrittenUnderTheirOwnName) {
  // The single leading byte puts each two-byte character at an odd offset. The suffixes ".md" and
  // ".0123456789ab.saving" take 23 bytes, leaving 232 of 255 for the stem: "c" and 115 characters
  // fill 231, and the next one would be split at 232, so it has to go whole.
  std::string accented = "c";
  for (int i = 0; i < 125; ++i) accented += "\xc3\xa9";
  // With ".md" the names have 239, 255 and 254 bytes. The sibling adds 20 more, so even the
  // shortest would reach 259 and needs shortening.
  for (const std::string& stem : {std::string(236, 'a'), std::string(252, 'b'), accented}) {
    SCOPED_TRACE(stem.size());
    const fs::path target = dir_ / (stem + ".md");
    ASSERT_LE(target.filename().native().size(), kFileNameMaxBytes);
    ASSERT_TRUE(write_file_atomic(target, "first"));
    ASSERT_TRUE(write_file_atomic(target, "second"));
    EXPECT_EQ(read_file(target), "second");
    const fs::path sibling = saving_sibling(target, "0123456789ab");
    EXPECT_LE(sibling.filename().native().size(), kFileNameMaxBytes);
    EXPECT_EQ(sibling.parent_path(), dir_);
    // Only the stem may lose bytes; the extension and the token stay whole, because the clean-up
    // recognises a leftover by them.
    EXPECT_TRUE(sibling.filename().native().ends_with(".md.0123456789ab.saving"));
    EXPECT_TRUE(is_valid_utf8(sibling.filename().native()));
    std::ofstream(sibling) << "partial";
    // The shortened name must still be found by the clean-up. The target lies beside it, so a
    // count of one also shows that the target was left alone.
    EXPECT_EQ(remove_saving_leftovers(dir_), 1u);
    fs::remove(target);
  }
  // A name with room to spare is kept in full.
  EXPECT_EQ(saving_sibling(dir_ / "doc.md", "0123456789ab"), dir_ / "doc.md.0123456789ab.saving");
}

// The program's own files: a link or a FIFO in their place is an error, never followed, never waited on.
TEST_F(AtomicWriteTest, OwnFilesAreRegularFilesOrNothing) {
  const fs::path outside = dir_ / "outside.txt";
  std::ofstream(outside) << "user file";
  std::ofstream(dir_ / "plain.json") << "{}";
  fs::create_symlink(outside, dir_ / "link.json");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.json").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.json");
  std::ofstream(dir_ / "big.json") << std::string(101, 'x');

  // Two layers are checked: the outer result tells success from failure, the inner optional tells
  // a file from no file. An absent file is therefore a success without content, not an error.
  EXPECT_EQ(read_file_bounded(dir_ / "plain.json", 100).value(), std::optional<std::string>("{}"));
  EXPECT_EQ(read_file_bounded(dir_ / "absent.json", 100).value(), std::nullopt);
  // The limit is inclusive: the 101 bytes are refused at 100 and returned at 101.
  EXPECT_EQ(read_file_bounded(dir_ / "big.json", 100).error().message, "file too large");
  EXPECT_EQ(read_file_bounded(dir_ / "big.json", 101).value()->size(), 101u);
  for (const char* name : {"link.json", "fifo.json", "folder.json"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file_bounded(dir_ / name, 100).error().message, "not a regular file");
    // Reading, appending and truncating must all be refused before they take effect. Following the
    // link with O_TRUNC would empty outside.txt, whose content is checked after the loop, and a
    // plain open of the FIFO could block with nobody at its other end.
    for (int flags : {O_RDONLY, O_WRONLY | O_CREAT | O_APPEND, O_WRONLY | O_CREAT | O_TRUNC}) {
      auto opened = open_own_file(dir_ / name, flags);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message, "not a regular file");
    }
  }
  EXPECT_EQ(read_file(outside), "user file");
  // The refusals above concern what is already there: a free name is created when O_CREAT is
  // given, and without that flag it is reported as not found.
  EXPECT_TRUE(open_own_file(dir_ / "new.part", O_WRONLY | O_CREAT | O_TRUNC));
  EXPECT_EQ(open_own_file(dir_ / "absent", O_RDONLY).error().code, ErrorCode::kNotFound);
}

TEST_F(AtomicWriteTest, OnlyLeftoversOfOurOwnSavesAreRemoved) {
  // A leftover is a Markdown name in either letter case, a token of exactly 12 lowercase hex
  // digits, and ".saving". The names below miss this by one point each, for example capitals in
  // the token, 11 or 13 digits, a further suffix, or nothing before ".md".
  const std::vector<std::string> ours = {"Talk.md.0123456789ab.saving", "b.MD.ffffffffffff.saving"};
  const std::vector<std::string> others = {"Talk.md",
                                           "notes.txt.0123456789ab.saving",
                                           "Talk.md.0123456789AB.saving",
                                           "Talk.md.0123456789a.saving",
                                           "Talk.md.0123456789abc.saving",
                                           "Talk.md.0123456789ab.saving.bak",
                                           ".md.0123456789ab.saving",
                                           "mine.saving"};
  for (const auto& name : ours) std::ofstream(dir_ / name) << "partial";
  for (const auto& name : others) std::ofstream(dir_ / name) << "keep";
  // Fitting names are not enough: a folder and a link that carry them stay, and they do not enter
  // the count.
  fs::create_directory(dir_ / "d.md.0123456789ab.saving");
  fs::create_symlink(dir_ / "Talk.md", dir_ / "l.md.0123456789ab.saving");

  EXPECT_EQ(remove_saving_leftovers(dir_), ours.size());
  for (const auto& name : ours) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  for (const auto& name : others) EXPECT_EQ(read_file(dir_ / name), "keep") << name;
  EXPECT_TRUE(fs::is_directory(dir_ / "d.md.0123456789ab.saving"));
  // Asks about the link itself; exists() would follow it and answer for Talk.md.
  EXPECT_TRUE(fs::is_symlink(dir_ / "l.md.0123456789ab.saving"));
}

TEST_F(AtomicWriteTest, LeftoversOfNamedOwnFilesAreRemoved) {
  const std::vector<std::string> ours = {"documents.json.0123456789ab.saving",
                                         "account-cache.json.ffffffffffff.saving"};
  const std::vector<std::string> others = {"documents.json", "consents.json.0123456789ab.saving",
                                           "documents.json.0123456789ab.saving.x",
                                           "Talk.md.0123456789ab.saving"};
  for (const auto& name : ours) std::ofstream(dir_ / name) << "partial";
  for (const auto& name : others) std::ofstream(dir_ / name) << "keep";
  // Receives the name of the file being saved, with token and ending taken off:
  // "documents.json.0123456789ab.saving" is asked about as "documents.json". The predicate
  // replaces the Markdown rule and does not add to it, since the leftover of Talk.md is kept here.
  auto owned = [](std::string_view target) {
    return target == "documents.json" || target == "account-cache.json";
  };
  EXPECT_EQ(remove_saving_leftovers(dir_, owned), ours.size());
  for (const auto& name : ours) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  for (const auto& name : others) EXPECT_EQ(read_file(dir_ / name), "keep") << name;
}

}  // namespace
}  // namespace vq
