// The encrypted library on a full disk: a small tmpfs filled up around it (needs root; skipped
// where mounting is not allowed).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "vq/app_core/database.h"
#include "vq/app_core/reading_stats.h"
#include "vq/app_core/sql.h"
#include "vq/platform/fake_credential_store.h"
#include "vq/testing/temp_folder.h"

namespace vq::app {
namespace {

namespace fs = std::filesystem;

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    if (geteuid() != 0 || ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=2m") != 0)
      GTEST_SKIP() << "no tmpfs can be mounted here";
    mounted_ = true;
  }
  // The folder itself goes with folder_, once nothing is mounted on it.
  void TearDown() override {
    db_.reset();
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }

  void open() {
    auto opening = open_library_database(dir_ / "velmora.sqlite", credentials_);
    ASSERT_EQ(opening.kind, DatabaseOpening::Kind::kEncrypted) << opening.message;
    db_ = std::move(opening.db);
  }
  // Takes every free byte of the file system.
  void fill_disk() {
    std::ofstream filler(dir_ / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    filler.clear();
    const std::string byte(1, 'x');
    while (filler.write(byte.data(), 1).flush()) {
    }
  }
  int64_t rows(const char* sql) { return query_i64(db_.get(), sql).value_or(-1); }

  vq::testing::TempFolder folder_{"vq-full"};
  const fs::path dir_ = folder_.path();
  bool mounted_ = false;
  platform::FakeCredentialStore credentials_;
  SqlitePtr db_;
};

TEST_F(FullDiskTest, WritesFailWithTheFullDiskNumberAndLoseNothing) {
  open();
  for (int day = 0; day < 300; ++day) {
    ASSERT_EQ(
        sqlite3_exec(db_.get(),
                     ("INSERT INTO reading_days (user_id, day, words, seconds, sessions) VALUES ('u', " +
                      std::to_string(20'000 + day) + ", 100, 60, 1)")
                         .c_str(),
                     nullptr, nullptr, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(db_.get());
  }
  fill_disk();

  // The binding numbers a full disk 11 (a corrupt file is 9).
  std::string big(256 * 1024, 'b');
  auto insert = exec_batch(db_.get(), "INSERT INTO prefs (user_id, data) VALUES ('x', '" + big + "')");
  ASSERT_FALSE(insert);
  EXPECT_EQ(insert.error().message, "database error (11)");

  // A reset either fails or has really removed the rows; it never answers success for nothing.
  auto reset = reset_reading_stats(db_.get(), "u");
  const int64_t left = rows("SELECT count(*) FROM reading_days");
  if (reset) {
    EXPECT_EQ(left, 0);
  } else {
    EXPECT_EQ(reset.error().message, "database error (11)");
    EXPECT_EQ(left, 300);
  }

  // With room again, the file opens intact with its rows.
  fs::remove(dir_ / "filler");
  db_.reset();
  open();
  EXPECT_EQ(rows("SELECT count(*) FROM reading_days"), reset ? 0 : 300);
  auto check = Statement::prepare(db_.get(), "PRAGMA quick_check");
  ASSERT_TRUE(check);
  ASSERT_TRUE(check->step().value_or(false));
  EXPECT_EQ(check->strict_text(0), "ok");
}

}  // namespace
}  // namespace vq::app
