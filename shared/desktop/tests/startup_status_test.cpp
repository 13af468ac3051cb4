/*
 * Checks how a startup problem is reported and how starting over moves a locked database out of
 * the way. The fixture points StartupState at a database in a temporary folder, and a fixed clock
 * supplies the stamp for the new names. Starting over first renames the files that exist and then
 * calls the restart callback, so a refusal or a failed rename leaves the restart count at zero.
 */
#include "vq/desktop/startup_status.h"

#include <gtest/gtest.h>

#include "vq/testing/files.h"
#include "vq/testing/temp_folder.h"

namespace vq::desktop {
namespace {
namespace fs = std::filesystem;

class StartOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    state_.database_path = dir_ / "velmora.sqlite";
    // The one problem that permits starting over; the refusal test replaces it.
    state_.problem = "data_locked";
  }
  void write(const std::string& name) { testing::write_file(dir_ / name, name); }
  CommandResult start_over() {
    return startup_start_over(state_, clock_, [this]() -> Result<void> {
      ++restarts_;
      return ok();
    });
  }

  testing::TempFolder folder_{"vq-start-over"};
  // Initialised from folder_, so it has to stay declared after it.
  const fs::path dir_ = folder_.path();
  StartupState state_;
  // Milliseconds: 1765000000500 becomes the stamp 1765000000, with the half second cut off.
  ManualClock clock_{1'765'000'000'500};
  int restarts_ = 0;
};

TEST(StartupStatusTest, Status) {
  StartupState state;
  EXPECT_EQ(startup_status(state).value(), nullptr);
  state.problem = "newer_data";
  EXPECT_EQ(startup_status(state).value(), "newer_data");
}

TEST_F(StartOverTest, RefusedUnlessLocked) {
  write("velmora.sqlite");
  // The empty optional covers a start without any problem.
  for (auto problem : {std::optional<std::string>(), std::optional<std::string>("newer_data"),
                       std::optional<std::string>("data_unavailable")}) {
    state_.problem = problem;
    EXPECT_EQ(start_over().error().message, "the data is not locked");
  }
  EXPECT_TRUE(fs::exists(dir_ / "velmora.sqlite"));
  EXPECT_EQ(restarts_, 0);
}

TEST_F(StartOverTest, SetsTheSetAsideAndRestarts) {
  write("velmora.sqlite");
  write("velmora.sqlite-wal");
  ASSERT_TRUE(start_over());
  EXPECT_EQ(restarts_, 1);
  const std::string stamp = "velmora.sqlite.unreadable-1765000000";
  EXPECT_FALSE(fs::exists(dir_ / "velmora.sqlite"));
  EXPECT_FALSE(fs::exists(dir_ / "velmora.sqlite-wal"));
  EXPECT_TRUE(fs::exists(dir_ / stamp));
  EXPECT_TRUE(fs::exists(dir_ / (stamp + "-wal")));
}

// A missing database is nothing to rename, not a failure.
TEST_F(StartOverTest, NoDatabaseStillRestarts) {
  ASSERT_TRUE(start_over());
  EXPECT_EQ(restarts_, 1);
}

TEST_F(StartOverTest, AFailedRenameUndoesTheEarlierOnes) {
  write("velmora.sqlite");
  write("velmora.sqlite-journal");
  write("velmora.sqlite-shm");
  // A non-empty folder under the main file's set-aside name makes its rename fail.
  fs::create_directories(dir_ / "velmora.sqlite.unreadable-1765000000" / "x");
  EXPECT_EQ(start_over().error().message, "database could not be set aside");
  EXPECT_EQ(restarts_, 0);
  // All files have to be back under their own names, so the database is never separated from its
  // companions.
  for (auto name : {"velmora.sqlite", "velmora.sqlite-journal", "velmora.sqlite-shm"}) {
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "velmora.sqlite.unreadable-1765000000-journal"));
}

}  // namespace
}  // namespace vq::desktop
