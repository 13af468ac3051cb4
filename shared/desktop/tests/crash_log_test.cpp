/*
 * Checks the crash log by calling the writer directly and by crashing child processes that have
 * installed its hook. The direct calls cover the size limit, an absent folder, and a FIFO or link
 * standing where the log should be. In the death tests the child writes into the fixture's
 * temporary folder and the parent then reads the file it left behind. Two further tests cover the
 * product configuration and the rule that init runs once, before config is read.
 */
#include "vq/desktop/crash_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "vq/desktop/init.h"
#include "vq/testing/files.h"
#include "vq/testing/temp_folder.h"

namespace vq::desktop {
namespace {
namespace fs = std::filesystem;

// The order of the members matters: dir_ is built from folder_ and log_ from dir_, and members are
// initialised in the order they are declared.
class CrashLogTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running. With an empty dir_, log_ would be a
  // bare "crash.log" in the working directory.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string read() { return testing::read_file(log_); }
  testing::TempFolder folder_{"vq-crash"};
  const fs::path dir_ = folder_.path();
  const fs::path log_ = dir_ / "crash.log";
};

TEST_F(CrashLogTest, SizeRule) {
  struct Row {
    size_t existing;
    bool kept;
  };
  // The limit is checked on the size before the write. A log of 65,536 bytes is kept, although the
  // new line takes it past that size, and one of 65,537 is dropped whole.
  const Row rows[] = {{0, true}, {65'536, true}, {65'537, false}, {70'000, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.existing);
    fs::remove(log_);
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the append. For size 0 no file is made, which also covers creating the log.
    if (row.existing > 0) std::ofstream(log_) << std::string(row.existing, 'x');
    append_crash_log(log_.c_str(), "src/main.cpp", 42, 1'765'000'000);
    const std::string line = "1765000000 panic at src/main.cpp:42\n";
    EXPECT_EQ(read(), (row.kept ? std::string(row.existing, 'x') : std::string()) + line);
  }
}

TEST_F(CrashLogTest, ReadOnlyFolderWritesNothing) {
  // The parent folder does not exist. The call has to return quietly and must not create the
  // folder to make room for the log.
  append_crash_log((dir_ / "missing" / "crash.log").c_str(), "a.cpp", 1, 0);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// A FIFO planted as the log, with or without a reader, and a link: the write returns at once and
// nothing goes through them.
TEST_F(CrashLogTest, PlantedFifoOrLinkIsNeverWrittenNorWaitedOn) {
  const fs::path outside = dir_ / "outside.txt";
  std::ofstream(outside) << "user file";
  for (const char* planted : {"fifo", "fifo with a reader", "link"}) {
    SCOPED_TRACE(planted);
    fs::remove(log_);
    int reader = -1;
    if (std::string_view(planted) == "link") {
      // An open that followed the link would write into outside.txt, whose text is checked at the
      // end.
      fs::create_symlink(outside, log_);
    } else {
      ASSERT_EQ(::mkfifo(log_.c_str(), 0600), 0);
      // A non-blocking open for reading succeeds without a writer. With this reader present a
      // write would get through instead of blocking, so the row catches a leaked line, not a hang.
      if (std::string_view(planted) == "fifo with a reader")
        reader = ::open(log_.c_str(), O_RDONLY | O_NONBLOCK);
    }
    // The write runs on its own thread so that a blocked open shows up as a timeout after five
    // seconds.
    auto wrote = std::async(std::launch::async, [&] { append_crash_log(log_.c_str(), "a.cpp", 1, 0); });
    const bool returned = wrote.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // A writer blocked on the FIFO is let go, so the test ends either way.
    if (!returned && reader < 0) reader = ::open(log_.c_str(), O_RDONLY | O_NONBLOCK);
    // The task uses log_ by reference and the next row removes that file, so it must have finished
    // first.
    wrote.wait();
    EXPECT_TRUE(returned) << "the crash log waited on the FIFO";
    if (reader >= 0) {
      char byte;
      // With nothing written, read gives 0 or -1. A result of 1 would mean that a byte came
      // through.
      EXPECT_LE(::read(reader, &byte, 1), 0) << "a line went into the FIFO";
      ::close(reader);
    }
  }
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "user file");
}

using CrashLogDeathTest = CrashLogTest;

// The forking death-test style keeps this test's folder in the child.
TEST_F(CrashLogDeathTest, FatalPathsLeaveOneLine) {
  // The hook is installed inside the child, so the parent process keeps its own handlers while the
  // file stays for it to read.
  EXPECT_DEATH(
      {
        install_crash_log_hook(dir_);
        VQ_FATAL("stopping here");
      },
      "stopping here");
  const std::string fatal = read();
  EXPECT_NE(fatal.find(" panic at "), std::string::npos);
  EXPECT_NE(fatal.find("crash_log_test.cpp:"), std::string::npos);
  // One newline means one record, even if ending the process passes through more than one hook.
  EXPECT_EQ(std::count(fatal.begin(), fatal.end(), '\n'), 1);

  // The writer appends, so the log is removed before each crash to keep an earlier line from
  // satisfying the next check.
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
  // In this style the child starts the test program afresh and runs only this test. Both init
  // calls happen in a child, so the parent stays uninitialised.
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
