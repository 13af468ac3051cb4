#include "vq/platform/deep_links.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vq::platform {
namespace {

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DeepLinkFromArgs, OnlyOneUrlOfARegisteredSchemeCounts) {
  const std::vector<std::string> schemes{"velmora-quilex"};
  struct Row {
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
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
    SCOPED_TRACE(testing::PrintToString(row.args));
    EXPECT_EQ(deep_link_from_args(row.args, schemes), row.expected);
  }
}

TEST(RegisterDeepLinkHandler, WritesTheEntryAndKeepsOtherDefaults) {
  char templ[] = "/tmp/vq-deeplink-XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  std::filesystem::path root = templ;
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  std::filesystem::create_directories(root / "config");
  std::ofstream(root / "config" / "mimeapps.list")
      << "# mine\n[Default Applications]\ntext/html=browser.desktop\n";

  DeepLinkConfig config;
  config.executable = "/usr/bin/velmora-quilex";
  ASSERT_TRUE(register_deep_link_handler(config));
  ASSERT_TRUE(register_deep_link_handler(config));  // again: same result

  std::string entry = read_text(root / "data" / "applications" / "app.velmora.quilex.desktop");
  EXPECT_NE(entry.find("Exec=/usr/bin/velmora-quilex %u\n"), std::string::npos);
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/velmora-quilex;\n"), std::string::npos);
  std::string list = read_text(root / "config" / "mimeapps.list");
  EXPECT_NE(list.find("# mine"), std::string::npos);
  EXPECT_NE(list.find("text/html=browser.desktop"), std::string::npos);
  EXPECT_NE(list.find("x-scheme-handler/velmora-quilex=app.velmora.quilex.desktop"), std::string::npos);

  config.schemes = {"bad scheme"};
  EXPECT_FALSE(register_deep_link_handler(config));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vq::platform
