#include "vq/core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vq {
namespace {

namespace fs = std::filesystem;

class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vq-files-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  fs::path dir_;
};

TEST_F(AtomicWriteTest, CreatesAndReplacesLeavingNoTemporaryFile) {
  fs::path target = dir_ / "notes.md";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  EXPECT_EQ(read(target), "first");
  std::string big(3'000'000, 'x');
  ASSERT_TRUE(write_file_atomic(target, big));
  EXPECT_EQ(read(target), big);
  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_EQ(read(target), "");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicWriteTest, ModeIsAppliedAtCreation) {
  fs::path target = dir_ / "cache.json";
  ASSERT_TRUE(write_file_atomic(target, "{}", 0600));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicWriteTest, FailedRenameKeepsOldTargetAndRemovesTemporary) {
  // A directory in place of the target makes the final rename fail after the data was written.
  fs::path target = dir_ / "taken";
  fs::create_directories(target / "child");
  auto r = write_file_atomic(target, "new");
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(target / "child"));
  EXPECT_EQ(entries(), 1u) << "temporary file removed";
}

TEST_F(AtomicWriteTest, MissingFolderFailsWithSystemText) {
  auto r = write_file_atomic(dir_ / "absent" / "x.md", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(entries(), 0u);
}

TEST_F(AtomicWriteTest, ExistingTemporaryNameIsNeverReused) {
  fs::path target = dir_ / "c.json";
  fs::path temp = dir_ / "c.json.tmp";
  std::ofstream(temp) << "someone else's";
  auto r = write_file_atomic_via(target, temp, "mine", 0600);
  ASSERT_FALSE(r);
  EXPECT_EQ(read(temp), "someone else's") << "O_EXCL: another file is never overwritten";
  EXPECT_FALSE(fs::exists(target));
  fs::remove(temp);
  ASSERT_TRUE(write_file_atomic_via(target, temp, "mine", 0600));
  EXPECT_EQ(read(target), "mine");
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(AtomicWriteTest, TemporaryIsASiblingNamedAfterTheTarget) {
  // A symbolic link planted where the temporary would go is not followed.
  fs::path target = dir_ / "doc.md";
  ASSERT_TRUE(write_file_atomic(target, "a"));
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "doc.md");
  fs::path temp = dir_ / "doc.md.000000000000.saving";
  fs::create_symlink(dir_ / "elsewhere", temp);
  EXPECT_FALSE(write_file_atomic_via(target, temp, "b", 0644));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

}  // namespace
}  // namespace vq
