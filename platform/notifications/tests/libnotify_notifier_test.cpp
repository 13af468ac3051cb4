// Against the dunst notification server that scripts/test starts on its private session bus, and
// a fake server without "body-markup" on a bus of its own.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "vq/base/random.h"
#include "vq/platform/desktop_notifier.h"
#include "vq/testing/fake_dbus_service.h"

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

// A notification server that reports only the "body" capability and keeps the bodies it is sent.
class PlainTextServer {
 public:
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  void on_call(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "plain", "vq", "1", "1.2"));
    } else if (g_strcmp0(method, "Notify") == 0) {
      GVariant* body = g_variant_get_child_value(params, 4);
      {
        std::lock_guard lock(mutex_);
        bodies_.emplace_back(g_variant_get_string(body, nullptr));
      }
      g_variant_unref(body);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::mutex mutex_;
  std::vector<std::string> bodies_;  // guarded by mutex_
  // Last, so it stops serving before the bodies go.
  testing::FakeDBusService service_{
      {"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
       "<node><interface name='org.freedesktop.Notifications'>"
       "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
       "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
       "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
       "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
       "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
       "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
       "<arg type='u' direction='out'/></method>"
       "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
       "</interface></node>",
       [this](const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
         on_call(method, params, invocation);
       },
       nullptr},
      testing::FakeDBusService::Serving::kOnOwnThread};
};

constexpr const char* kOwnBusChild = "VQ_NOTIFY_OWN_BUS_CHILD";

// The session bus of a process is fixed at its first use, so the check runs in a child of this
// test program whose session bus is a fresh one that only the plain-text server serves.
TEST(LibnotifyNotifierTest, ServerWithoutMarkupGetsTheBodyAsItIs) {
  if (std::getenv(kOwnBusChild) != nullptr) {
    PlainTextServer server;
    auto notifier = make_libnotify_notifier("Velmora Quilex");
    auto shown = notifier->show("Velmora Quilex", "Q&A <b>x</b>");
    ASSERT_TRUE(shown) << shown.error().message;
    EXPECT_EQ(server.bodies(), std::vector<std::string>{"Q&A <b>x</b>"});
    return;
  }
  std::string started = run("dbus-daemon --session --fork --print-address=1 --print-pid=1");
  size_t line = started.find('\n');
  ASSERT_NE(line, std::string::npos) << "no dbus-daemon: " << started;
  std::string address = started.substr(0, line);
  pid_t bus = static_cast<pid_t>(std::atol(started.c_str() + line + 1));
  ASSERT_GT(bus, 0);

  std::vector<std::string> env_text = {std::string(kOwnBusChild) + "=1",
                                       "DBUS_SESSION_BUS_ADDRESS=" + address};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0) env_text.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=LibnotifyNotifierTest.ServerWithoutMarkupGetsTheBodyAsItIs";
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  int spawned = posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data());
  int status = -1;
  if (spawned == 0) waitpid(child, &status, 0);
  kill(bus, SIGTERM);
  ASSERT_EQ(spawned, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's checks failed";
}

}  // namespace
}  // namespace vq::platform
