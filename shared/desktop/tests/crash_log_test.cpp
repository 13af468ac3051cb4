#include "vq/desktop/crash_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "vq/base/random.h"
#include "vq/desktop/init.h"

namespace vq::desktop {
namespace {
namespace fs = std::filesystem;

class CrashLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vq-crash-" + random_hex(6).value());
    fs::create_directories(dir_);
    log_ = dir_ / "crash.log";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string read() {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_, log_;
};

TEST_F(CrashLogTest, SizeRule) {
  struct Row {
    size_t existing;
    bool kept;
  };
  const Row rows[] = {{0, true}, {65'536, true}, {65'537, false}, {70'000, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.existing);
    fs::remove(log_);
    if (row.existing > 0) std::ofstream(log_) << std::string(row.existing, 'x');
    append_crash_log(log_.c_str(), "src/main.cpp", 42, 1'765'000'000);
    const std::string line = "1765000000 panic at src/main.cpp:42\n";
    EXPECT_EQ(read(), (row.kept ? std::string(row.existing, 'x') : std::string()) + line);
  }
}

TEST_F(CrashLogTest, ReadOnlyFolderWritesNothing) {
  append_crash_log((dir_ / "missing" / "crash.log").c_str(), "a.cpp", 1, 0);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

using CrashLogDeathTest = CrashLogTest;

// The forking death-test style keeps this test's folder in the child.
TEST_F(CrashLogDeathTest, FatalPathsLeaveOneLine) {
  EXPECT_DEATH(
      {
        install_crash_log_hook(dir_);
        VQ_FATAL("stopping here");
      },
      "stopping here");
  const std::string fatal = read();
  EXPECT_NE(fatal.find(" panic at "), std::string::npos);
  EXPECT_NE(fatal.find("crash_log_test.cpp:"), std::string::npos);
  EXPECT_EQ(std::count(fatal.begin(), fatal.end(), '\n'), 1);

  fs::remove(log_);
  EXPECT_DEATH(
      {
        install_crash_log_hook(dir_);
        std::thread([] { throw std::runtime_error("escaped"); }).join();
      },
      "");
  EXPECT_NE(read().find(" panic at <std::terminate>:0\n"), std::string::npos);

  fs::remove(log_);
  EXPECT_DEATH(
      {
        install_crash_log_hook(dir_);
        raise(SIGSEGV);
      },
      "");
  EXPECT_NE(read().find(" panic at <signal SIGSEGV>:0\n"), std::string::npos);
}

TEST(DesktopInitDeathTest, OnceOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)velmora_desktop::config(), "velmora_desktop::init must run first");
  EXPECT_DEATH(
      {
        velmora_desktop::init(velmora_desktop::product_config(nullptr, nullptr));
        velmora_desktop::init(velmora_desktop::product_config(nullptr, nullptr));
      },
      "velmora_desktop::init called twice");
}

TEST(DesktopInitTest, ProductValues) {
  auto config = velmora_desktop::product_config(nullptr, [] { return true; });
  EXPECT_EQ(config.app_key, "quilex");
  EXPECT_EQ(config.display_name, "Velmora Quilex");
  EXPECT_EQ(config.slug, "velmora-quilex");
  EXPECT_EQ(config.identifier, "app.velmora.quilex");
  EXPECT_EQ(config.short_name, "Quilex");
  EXPECT_TRUE(config.reading_active());
}

}  // namespace
}  // namespace vq::desktop
