#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "vq/platform/autostart.h"
#include "vq/platform/fake_autostart.h"

namespace vq::platform {
namespace {

class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/vq-autostart-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    root_ = templ;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(root_);
  }
  std::string entry_text() const {
    std::ifstream in(root_ / "autostart" / "velmora-quilex.desktop");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path root_;
};

TEST_F(XdgAutostartTest, EnableWritesTheLoginEntryAndDisableRemovesIt) {
  auto autostart = make_xdg_autostart({.executable = "/opt/Velmora Quilex/velmora-quilex"});
  EXPECT_EQ(autostart->is_enabled().value_or(true), false);
  EXPECT_TRUE(autostart->disable());  // nothing to remove

  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(autostart->is_enabled().value_or(false), true);
  EXPECT_NE(entry_text().find("Exec=\"/opt/Velmora Quilex/velmora-quilex\" --autostart\n"),
            std::string::npos);

  ASSERT_TRUE(autostart->disable());
  EXPECT_EQ(autostart->is_enabled().value_or(true), false);
}

TEST_F(XdgAutostartTest, AnEntrySwitchedOffOutsideTheProgramReadsAsOff) {
  auto autostart = make_xdg_autostart({.executable = "/usr/bin/velmora-quilex"});
  ASSERT_TRUE(autostart->enable());
  std::ofstream(root_ / "autostart" / "velmora-quilex.desktop", std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(autostart->is_enabled().value_or(true), false);
}

TEST(StartedAtLogin, OnlyTheExactArgumentCounts) {
  struct Row {
    std::vector<std::string> args;
    bool expected;
  };
  const Row rows[] = {
      {{"vq", "--autostart"}, true},  {{"vq", "--foo", "--autostart"}, true}, {{"vq"}, false},
      {{"vq", "--Autostart"}, false}, {{"vq", "--autostart=1"}, false},       {{"--autostart"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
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
