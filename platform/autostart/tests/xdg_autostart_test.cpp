/*
 * Exercises the XDG login entry in a throwaway config folder, the test for a login start, and the
 * fake's planned failure. The fixture points XDG_CONFIG_HOME at the temporary folder before each
 * test body runs, and the fixture's tests then look for the entry under that folder.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "vq/platform/autostart.h"
#include "vq/platform/fake_autostart.h"
#include "vq/testing/files.h"
#include "vq/testing/scoped_environment.h"
#include "vq/testing/temp_folder.h"

namespace vq::platform {
namespace {

class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so nothing runs with an empty XDG_CONFIG_HOME.
    ASSERT_FALSE(root_.empty());
    environment_.set("XDG_CONFIG_HOME", root_.string());
  }
  std::string entry_text() const {
    return testing::read_file(root_ / "autostart" / "velmora-quilex.desktop");
  }
  testing::TempFolder folder_{"vq-autostart"};
  // Initialised from folder_, so it must stay declared below it.
  const std::filesystem::path root_ = folder_.path();
  testing::ScopedEnvironment environment_;
};

TEST_F(XdgAutostartTest, EnableWritesTheLoginEntryAndDisableRemovesIt) {
  auto autostart = make_xdg_autostart({.executable = "/opt/Velmora Quilex/velmora-quilex"});
  // The fallback is the opposite of the expected value, so a failed query cannot pass as "off".
  EXPECT_EQ(autostart->is_enabled().value_or(true), false);
  EXPECT_TRUE(autostart->disable());  // nothing to remove

  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(autostart->is_enabled().value_or(false), true);
  // The path holds a space, hence the quotes; the newline pins --autostart as the last thing on
  // the line.
  EXPECT_NE(entry_text().find("Exec=\"/opt/Velmora Quilex/velmora-quilex\" --autostart\n"),
            std::string::npos);

  ASSERT_TRUE(autostart->disable());
  EXPECT_EQ(autostart->is_enabled().value_or(true), false);
}

TEST_F(XdgAutostartTest, AnEntrySwitchedOffOutsideTheProgramReadsAsOff) {
  auto autostart = make_xdg_autostart({.executable = "/usr/bin/velmora-quilex"});
  ASSERT_TRUE(autostart->enable());
  // The temporary stream closes at the end of this statement, so the appended line is in the file
  // before is_enabled reads it.
  std::ofstream(root_ / "autostart" / "velmora-quilex.desktop", std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(autostart->is_enabled().value_or(true), false);
}

TEST(StartedAtLogin, OnlyTheExactArgumentCounts) {
  struct Row {
    std::vector<std::string> args;
    bool expected;
  };
  // The last row has the argument in the program name's place, where it does not count.
  const Row rows[] = {
      {{"vq", "--autostart"}, true},  {{"vq", "--foo", "--autostart"}, true}, {{"vq"}, false},
      {{"vq", "--Autostart"}, false}, {{"vq", "--autostart=1"}, false},       {{"--autostart"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    EXPECT_EQ(started_at_login(row.args), row.expected);
  }
}

TEST(FakeAutostart, FailsTheNamedCallOnce) {
  FakeAutostart autostart;
  autostart.fail_next("enable", "no autostart folder");
  auto failed = autostart.enable();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no autostart folder");
  EXPECT_EQ(autostart.is_enabled().value_or(true), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled().value_or(false), true);
}

}  // namespace
}  // namespace vq::platform
