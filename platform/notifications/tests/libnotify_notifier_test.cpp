// Against the dunst notification server that scripts/test starts on its private session bus.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "vq/base/random.h"
#include "vq/platform/desktop_notifier.h"

namespace vq::platform {
namespace {

std::string run(const char* command) {
  std::string out;
  FILE* pipe = popen(command, "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

TEST(LibnotifyNotifierTest, NotificationReachesTheServerWithTitleAndBody) {
  if (run("dunstctl is-paused 2>/dev/null").empty()) GTEST_SKIP() << "no dunst on this session bus";
  std::string body = "Nuevo aviso " + *random_hex(4);
  auto notifier = make_libnotify_notifier("Velmora Quilex");
  auto shown = notifier->show("Velmora Quilex", body);
  ASSERT_TRUE(shown) << shown.error().message;
  // Closing moves it into dunst's history, where its fields can be read back.
  run("dunstctl close-all");
  std::string history = run("dunstctl history");
  size_t at = history.find(body);
  ASSERT_NE(at, std::string::npos) << history;
  EXPECT_NE(history.find("\"Velmora Quilex\""), std::string::npos) << history;
}

TEST(LibnotifyNotifierTest, TheBodyIsPlainTextNotMarkup) {
  if (run("dunstctl is-paused 2>/dev/null").empty()) GTEST_SKIP() << "no dunst on this session bus";
  const std::string tag = *random_hex(4);
  auto notifier = make_libnotify_notifier("Velmora Quilex");
  auto shown = notifier->show("Velmora Quilex", "Q&A <b>" + tag + "</b>");
  ASSERT_TRUE(shown) << shown.error().message;
  run("dunstctl close-all");
  std::string history = run("dunstctl history");
  // The server receives the text escaped, so it shows "<b>" and "&" as they are.
  EXPECT_NE(history.find("Q&amp;A &lt;b&gt;" + tag + "&lt;/b&gt;"), std::string::npos) << history;
}

}  // namespace
}  // namespace vq::platform
