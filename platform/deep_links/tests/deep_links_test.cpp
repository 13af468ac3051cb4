/*
 * Checks both ends of deep linking: picking the address out of a start's arguments, and writing
 * the files that make the desktop send it. The first test is a pure table of argument lists. The
 * second runs the real registration against a temporary folder, reached by pointing the XDG
 * variables at it, and then searches the written files for the lines that matter.
 */
#include "vq/platform/deep_links.h"

#include <gtest/gtest.h>

#include <fstream>

#include "vq/testing/files.h"
#include "vq/testing/scoped_environment.h"
#include "vq/testing/temp_folder.h"

namespace vq::platform {
namespace {

using testing::read_file;

TEST(DeepLinkFromArgs, OnlyOneUrlOfARegisteredSchemeCounts) {
  const std::vector<std::string> schemes{"velmora-quilex"};
  struct Row {
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  // The accepted rows differ in letter case, and the upper-case one must come back unchanged. The
  // others each break one condition: argument count, scheme, text after the colon, no spaces, or
  // having a colon at all.
  const Row rows[] = {
      {{"vq", "velmora-quilex://auth/callback?code=1"}, "velmora-quilex://auth/callback?code=1"},
      {{"vq", "VELMORA-QUILEX://auth/callback"}, "VELMORA-QUILEX://auth/callback"},
      {{"vq"}, std::nullopt},
      {{"vq", "velmora-quilex://a", "velmora-quilex://b"}, std::nullopt},
      {{"vq", "https://example.invalid/"}, std::nullopt},
      {{"vq", "velmora-quilex:"}, std::nullopt},
      {{"vq", "velmora-quilex://a b"}, std::nullopt},
      {{"vq", "--autostart"}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    EXPECT_EQ(deep_link_from_args(row.args, schemes), row.expected);
  }
}

TEST(RegisterDeepLinkHandler, WritesTheEntryAndKeepsOtherDefaults) {
  testing::TempFolder folder("vq-deeplink");
  ASSERT_FALSE(folder.path().empty());
  const std::filesystem::path& root = folder.path();
  testing::ScopedEnvironment environment;
  // The folder lookups read the environment on each call, so these two settings are enough to keep
  // the registration out of the real user's folders.
  environment.set("XDG_DATA_HOME", (root / "data").string());
  environment.set("XDG_CONFIG_HOME", (root / "config").string());
  std::filesystem::create_directories(root / "config");
  // A comment and a foreign default are planted first, to show later that editing the list
  // preserves both. The temporary stream closes at the end of the statement, so the text is on
  // disk before registration reads it.
  std::ofstream(root / "config" / "mimeapps.list")
      << "# mine\n[Default Applications]\ntext/html=browser.desktop\n";

  DeepLinkConfig config;
  config.executable = "/usr/bin/velmora-quilex";
  ASSERT_TRUE(register_deep_link_handler(config));
  ASSERT_TRUE(register_deep_link_handler(config));  // again: same result

  std::string entry = read_file(root / "data" / "applications" / "app.velmora.quilex.desktop");
  EXPECT_NE(entry.find("Exec=/usr/bin/velmora-quilex %u\n"), std::string::npos);
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/velmora-quilex;\n"), std::string::npos);
  std::string list = read_file(root / "config" / "mimeapps.list");
  EXPECT_NE(list.find("# mine"), std::string::npos);
  EXPECT_NE(list.find("text/html=browser.desktop"), std::string::npos);
  EXPECT_NE(list.find("x-scheme-handler/velmora-quilex=app.velmora.quilex.desktop"), std::string::npos);

  // The space makes the scheme invalid, so the call fails in the checks, before it writes
  // anything.
  config.schemes = {"bad scheme"};
  EXPECT_FALSE(register_deep_link_handler(config));
}

}  // namespace
}  // namespace vq::platform
