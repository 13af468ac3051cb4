/*
 * Runs the folder lookups against a temporary home, so results depend on the variables and files
 * each test sets up and not on the machine. The fixture prepares the home and clears the XDG
 * variables that would override it; the tests then add a variable or a user-dirs.dirs line and
 * compare the resulting path.
 */
#include "vq/platform/known_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "vq/testing/scoped_environment.h"
#include "vq/testing/temp_folder.h"

namespace vq::platform {
namespace {

class KnownFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path the folder below would be created relative to the working directory; a
    // fatal failure here also skips the test body.
    ASSERT_FALSE(home_.empty());
    std::filesystem::create_directories(home_ / ".config");
    environment_.set("HOME", home_.string());
    environment_.unset("XDG_DATA_HOME");
    environment_.unset("XDG_CONFIG_HOME");
  }
  testing::TempFolder home_folder_{"vq-folders"};
  // Must stay below home_folder_: members are initialised in declaration order, and this one reads
  // it.
  const std::filesystem::path home_ = home_folder_.path();
  testing::ScopedEnvironment environment_;
};

TEST_F(KnownFoldersTest, FallsBackToHomeAndIgnoresRelativeVariables) {
  setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(*data_home(), home_ / ".local/share");
  EXPECT_EQ(*config_home(), home_ / ".config");
  setenv("XDG_DATA_HOME", "/elsewhere/data", 1);
  EXPECT_EQ(*data_home(), std::filesystem::path("/elsewhere/data"));
}

TEST_F(KnownFoldersTest, DownloadFolderFromUserDirs) {
  struct Row {
    const char* file_line;
    std::filesystem::path expected;
  };
  const Row rows[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"", home_ / "Descargas"},
      {"XDG_DOWNLOAD_DIR=\"/srv/dl\"", "/srv/dl"},
      {"XDG_DOWNLOAD_DIR=\"relative\"", home_ / "Downloads"},
      {"# nothing here", home_ / "Downloads"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file_line);
    // Opening truncates the file, so each row starts afresh, and the temporary stream closes
    // before download_dir() reads it. The desktop line in front shows that other keys are passed
    // over.
    std::ofstream(home_ / ".config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                    << row.file_line << "\n";
    EXPECT_EQ(*download_dir(), row.expected);
  }
}

}  // namespace
}  // namespace vq::platform
