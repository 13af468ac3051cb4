/*
 * Drives FakeShell the way a program would: page calls go in under a window label and pass the
 * permission check, then reach either a shell operation or the test's handler. The tests compare
 * the exact answer texts, then the window state, events and close requests that follow. Each test
 * builds its own shell, but the steps within a test depend on the state left by earlier ones.
 */
#include "vq/platform/fake_shell.h"

#include <gtest/gtest.h>

#include <thread>

namespace vq::platform {
namespace {

// "about" is left out on purpose of the list, so its calls are refused for want of an entry.
// "plugin:nothing|here" is permitted so that the call gets past the check and fails on the unknown
// plugin instead.
WindowPermissions permissions() {
  WindowPermissions p;
  p["main"] = {"prefs_get",
               "later",
               "dropped",
               "plugin:window|toggle_maximize",
               "plugin:window|is_maximized",
               "plugin:window|close",
               "plugin:window|minimize",
               "plugin:window|show",
               "plugin:nothing|here",
               "plugin:app|version"};
  p["reader"] = {"reader_state", "plugin:window|ready"};
  return p;
}

WindowOptions window(std::string label, std::optional<std::string> owner = std::nullopt) {
  WindowOptions o;
  o.label = std::move(label);
  o.owner = std::move(owner);
  return o;
}

TEST(FakeShellCalls, PermissionsShellOperationsAndTheHandler) {
  FakeShell shell(permissions(), "1.2.3");
  ASSERT_TRUE(shell.create_window(window("main")));
  ASSERT_TRUE(shell.create_window(window("reader")));
  std::thread worker;
  // Declared after the shell and so destroyed before it, which matters because a reply still
  // unanswered at that point sends its rejection into the shell.
  InvokeReply kept;
  shell.set_invoke_handler([&](Invoke call) {
    if (call.command == "prefs_get" || call.command == "reader_state") {
      call.reply.resolve(R"({"from":")" + call.window_label + R"("})");
    } else if (call.command == "later") {
      kept = std::move(call.reply);
    }
    // "dropped": the reply goes out of scope unanswered.
  });

  struct Row {
    std::string label;
    std::string command;
    bool ok;
    std::string body;
  };
  // The order matters: is_maximized answers false, the toggle flips it, and the same query then
  // answers true. The command "prefs_get " keeps its trailing space, which is why its refusal has
  // two spaces before "not". "dropped" is permitted but never answered, so its text comes from the
  // reply's destructor.
  const Row rows[] = {
      {"main", "prefs_get", true, R"({"from":"main"})"},
      {"reader", "reader_state", true, R"({"from":"reader"})"},
      {"reader", "prefs_get", false, "Command prefs_get not allowed by ACL"},
      {"about", "prefs_get", false, "Command prefs_get not allowed by ACL"},
      {"main", "prefs_get ", false, "Command prefs_get  not allowed by ACL"},
      {"reader", "plugin:window|close", false, "Command plugin:window|close not allowed by ACL"},
      {"main", "dropped", false, "Command dropped not found"},
      {"main", "plugin:nothing|here", false, "plugin nothing not found"},
      {"main", "plugin:window|is_maximized", true, "false"},
      {"main", "plugin:window|toggle_maximize", true, "null"},
      {"main", "plugin:window|is_maximized", true, "true"},
      {"main", "plugin:app|version", true, "\"1.2.3\""},
      {"main", "plugin:window|minimize", true, "null"},
      {"main", "plugin:window|show", true, "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label + " " + row.command);
    auto answer = shell.invoke_for_testing(row.label, row.command);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, row.ok);
    EXPECT_EQ(answer->body, row.body);
  }

  // "show" brought the minimised window back.
  auto minimized = shell.is_minimized("main");
  ASSERT_TRUE(minimized);
  EXPECT_FALSE(*minimized);

  // A reply kept by the handler is answered later, from another thread, exactly once.
  EXPECT_FALSE(shell.invoke_for_testing("main", "later"));
  // Counted beforehand because the rows above have already left their answers in the list.
  size_t before = shell.answers().size();
  worker = std::thread([&] {
    kept.resolve("1");
    // The reply was used up by resolve, so this must add no second answer.
    kept.reject("too late");
  });
  // Joining first guarantees that the late answer has been recorded before it is read.
  worker.join();
  auto answers = shell.answers();
  ASSERT_EQ(answers.size(), before + 1);
  EXPECT_TRUE(answers.back().ok);
  EXPECT_EQ(answers.back().body, "1");
}

TEST(FakeShellWindows, AWindowWaitingForItsPageShowsOnTheReadyCall) {
  FakeShell shell(permissions());
  ASSERT_TRUE(shell.create_window(window("main")));
  ASSERT_TRUE(shell.focus("main"));
  WindowOptions reader = window("reader");
  reader.shown_when_ready = true;
  ASSERT_TRUE(shell.create_window(reader));
  // The fallback is the opposite of the expected value, so a failed query fails the check too.
  EXPECT_FALSE(shell.is_visible("reader").value_or(true));

  EXPECT_EQ(shell.invoke_for_testing("reader", "plugin:window|ready")->body, "null");
  EXPECT_TRUE(shell.is_visible("reader").value_or(false));
  EXPECT_TRUE(shell.is_focused("reader").value_or(false));
  EXPECT_FALSE(shell.is_focused("main").value_or(true));

  // A window already shown stays as it is: the focus is not taken back.
  ASSERT_TRUE(shell.focus("main"));
  EXPECT_EQ(shell.invoke_for_testing("reader", "plugin:window|ready")->body, "null");
  EXPECT_TRUE(shell.is_focused("main").value_or(false));
  EXPECT_EQ(shell.invoke_for_testing("main", "plugin:window|ready")->body,
            "Command plugin:window|ready not allowed by ACL");
}

// The handler refuses the first close and accepts the second; the checks in between rely on "main"
// having survived.
TEST(FakeShellWindows, CloseRequestsOwnersAndEvents) {
  FakeShell shell(permissions());
  bool refuse = true;
  std::vector<std::string> destroyed;
  shell.set_window_event_handler([&](WindowEvent& e) {
    if (e.kind == WindowEventKind::kCloseRequested && refuse) e.prevent_close();
    if (e.kind == WindowEventKind::kDestroyed) destroyed.push_back(e.label);
  });
  ASSERT_TRUE(shell.create_window(window("main")));
  ASSERT_TRUE(shell.create_window(window("about", "main")));
  // The first label is already taken, and the second window names an owner that does not exist.
  EXPECT_FALSE(shell.create_window(window("about")));
  EXPECT_FALSE(shell.create_window(window("x", "nowhere")));

  // The page's close button is a close request, which the program refused here.
  EXPECT_EQ(shell.invoke_for_testing("main", "plugin:window|close")->body, "null");
  EXPECT_TRUE(shell.has_window("main"));

  shell.emit_to("main", "route", "legal");
  shell.emit_to("reader", "reader-reload", nullptr);
  shell.emit_all("model-progress", {{"id", "m"}});
  // The event for "reader" is left out, while the one sent to all windows counts as received by
  // "main".
  auto got = shell.received_by("main");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].event, "route");
  EXPECT_EQ(got[1].event, "model-progress");

  // The injected failure covers one request only, so the same call succeeds right after.
  shell.fail_next("focus");
  EXPECT_FALSE(shell.focus("main"));
  EXPECT_TRUE(shell.focus("main"));

  refuse = false;
  ASSERT_TRUE(shell.close("main"));
  // "about" is owned by "main", so it goes too, and its event follows the owner's.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"main", "about"}));
  EXPECT_TRUE(shell.window_labels().empty());
  auto missing = shell.hide("main");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "window `main` not found");
}

}  // namespace
}  // namespace vq::platform
