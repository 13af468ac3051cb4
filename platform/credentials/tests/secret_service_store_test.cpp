// Runs against the real Secret Service that scripts/test starts (an unlocked GNOME Keyring on a
// private D-Bus session). Each test uses its own service name so runs never see each other's items.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vq/platform/credential_store.h"
#include "vq/testing/temp_folder.h"

extern char** environ;

namespace vq::platform {
namespace {

constexpr auto kNoPrompt = UnlockPrompt::kNever;

std::string unique_service() { return "app.velmora.quilex.test." + std::to_string(getpid()); }

// The start of a child session's script: a keyring folder of its own at "$1", and a function that
// waits for the keyring's bus name.
constexpr const char* kKeyringShell = R"(set -u
export HOME="$1" XDG_DATA_HOME="$1/data" XDG_RUNTIME_DIR="$1/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
wait_for_keyring() {
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2> /dev/null | grep -q 'boolean true' && return 0
    sleep 0.1
  done
  return 1
})";

// Runs `args` (found on the PATH) without this session's bus, so that the child's own keyring
// answers, and unless `keep_display` without its display, so that no unlock prompt can be shown;
// its exit status, or -1.
int run_in_own_session(std::vector<std::string> args, bool keep_display = false) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    const bool display = entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=");
    if ((display && !keep_display) || entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") ||
        entry.starts_with("GNOME_KEYRING_CONTROL="))
      continue;
    env_text.emplace_back(entry);
  }
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& text : args) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SecretServiceStoreTest, SetGetReplaceRemove) {
  auto store = make_secret_service_store(unique_service());
  auto missing = store->get("database-key", kNoPrompt);
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store->set("database-key", "first", kNoPrompt));
  ASSERT_TRUE(store->set("database-key", "second value", kNoPrompt));
  auto got = store->get("database-key", kNoPrompt);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->value_or(""), "second value");

  // Entries are separate by name and by service.
  ASSERT_TRUE(store->set("device-id-x", "dev", kNoPrompt));
  EXPECT_EQ(store->get("device-id-x", kNoPrompt)->value_or(""), "dev");
  auto other = make_secret_service_store(unique_service() + ".other");
  EXPECT_FALSE(other->get("database-key", kNoPrompt)->has_value());

  ASSERT_TRUE(store->remove("database-key", kNoPrompt));
  EXPECT_FALSE(store->get("database-key", kNoPrompt)->has_value());
  EXPECT_TRUE(store->remove("database-key", kNoPrompt)) << "removing a missing entry succeeds";
  ASSERT_TRUE(store->remove("device-id-x", kNoPrompt));
}

// The child half of ServiceDownFailsEveryOperation: it runs in a fresh process whose session bus
// address points nowhere, so libsecret cannot have cached a connection.
TEST(SecretServiceStoreTest, ServiceDownChild) {
  if (std::getenv("VQ_CREDENTIALS_DOWN_CHILD") == nullptr) GTEST_SKIP() << "runs only as a child";
  auto store = make_secret_service_store(unique_service());
  auto got = store->get("database-key", kNoPrompt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "credential store unavailable");
  auto set = store->set("database-key", "x", kNoPrompt);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "credential store unavailable");
  auto removed = store->remove("database-key", kNoPrompt);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, "credential store unavailable");
}

TEST(SecretServiceStoreTest, ServiceDownFailsEveryOperation) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) continue;
    env_text.emplace_back(entry);
  }
  env_text.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vq-no-bus");
  env_text.push_back("VQ_CREDENTIALS_DOWN_CHILD=1");
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=SecretServiceStoreTest.ServiceDownChild";
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's assertions failed";
}

// The child half of LockedKeyringIsUnavailableNotMissing, run twice inside a D-Bus session of its
// own: first on the unlocked keyring ("seed"), then on the same keyring started locked, where the
// unlock prompt cannot be shown (no display), as when the user dismisses it.
TEST(SecretServiceStoreTest, LockedKeyringChild) {
  const char* phase = std::getenv("VQ_CREDENTIALS_LOCKED_CHILD");
  if (phase == nullptr) GTEST_SKIP() << "runs only as a child";
  auto store = make_secret_service_store("app.velmora.quilex.test.locked");
  if (std::string_view(phase) == "seed") {
    ASSERT_TRUE(store->set("database-key", "kept", kNoPrompt));
    return;
  }
  // Whether or not the call may ask, the item stays locked: unavailable, never missing.
  for (const UnlockPrompt prompt : {UnlockPrompt::kNever, UnlockPrompt::kAllowed}) {
    SCOPED_TRACE(prompt == UnlockPrompt::kNever ? "may not prompt" : "may prompt");
    auto got = store->get("database-key", prompt);
    ASSERT_FALSE(got) << "a locked item read as " << (got->has_value() ? "a value" : "missing");
    EXPECT_EQ(got.error().message, "credential store unavailable");
    // Writing and deleting behind the lock are the store being unavailable too; the item stays.
    EXPECT_EQ(store->set("database-key", "other", prompt).error().message, "credential store unavailable");
    EXPECT_EQ(store->remove("database-key", prompt).error().message, "credential store unavailable");
    // An entry that does not exist is still just missing.
    auto missing = store->get("device-id-none", prompt);
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_FALSE(missing->has_value());
  }
}

TEST(SecretServiceStoreTest, LockedKeyringIsUnavailableNotMissing) {
  if (std::system("command -v gnome-keyring-daemon dbus-run-session dbus-send > /dev/null") != 0)
    GTEST_SKIP() << "gnome-keyring-daemon or D-Bus tools missing";
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  testing::TempFolder keyring_folder("vq-locked-keyring");
  ASSERT_FALSE(keyring_folder.path().empty());
  const std::string folder = keyring_folder.path().string();
  // The keyring's files and control socket live in the folder; the display is left out so that no
  // prompt can be shown.
  const std::string script = std::string(kKeyringShell) + R"(
printf 'vq-test' | gnome-keyring-daemon --foreground --unlock --components=secrets > /dev/null 2>&1 &
keyring=$!
wait_for_keyring || exit 3
VQ_CREDENTIALS_LOCKED_CHILD=seed "$2" --gtest_filter=SecretServiceStoreTest.LockedKeyringChild || exit 4
kill "$keyring"; wait "$keyring"
gnome-keyring-daemon --foreground --components=secrets > /dev/null 2>&1 &
keyring=$!
wait_for_keyring || exit 5
VQ_CREDENTIALS_LOCKED_CHILD=locked "$2" --gtest_filter=SecretServiceStoreTest.LockedKeyringChild
status=$?
kill "$keyring"; wait "$keyring"
exit $status
)";
  const int status = run_in_own_session({"dbus-run-session", "--", "sh", "-c", script, "sh", folder, exe});
  EXPECT_EQ(status, 0) << "the locked keyring's child failed (3-5: the keyring did not start)";
}

// Whether the keyring's prompter (gcr-prompter, started by D-Bus when the daemon shows a prompt)
// has appeared on this child's bus.
bool prompter_started() {
  return std::system(
             "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
             "org.freedesktop.DBus.NameHasOwner string:org.gnome.keyring.SystemPrompter 2> /dev/null "
             "| grep -q 'boolean true'") == 0;
}

// The child half of RestartedDaemonPromptsOnlyWhenAsked, inside a D-Bus session of its own with a
// display: first on the unlocked keyring ("seed"); then, the daemon killed, on the one D-Bus starts
// in its place, whose keyring is locked.
TEST(SecretServiceStoreTest, RestartedDaemonChild) {
  const char* phase = std::getenv("VQ_CREDENTIALS_RESTART_CHILD");
  if (phase == nullptr) GTEST_SKIP() << "runs only as a child";
  auto store = make_secret_service_store("app.velmora.quilex.test.restart");
  if (std::string_view(phase) == "seed") {
    ASSERT_TRUE(store->set("supabase-refresh-token", "kept", kNoPrompt));
    return;
  }
  // Calls that may not prompt find the store unavailable, and no prompt was asked for.
  EXPECT_EQ(store->get("supabase-refresh-token", kNoPrompt).error().message, "credential store unavailable");
  EXPECT_EQ(store->set("supabase-refresh-token", "x", kNoPrompt).error().message,
            "credential store unavailable");
  EXPECT_EQ(store->set("device-id-new", "x", kNoPrompt).error().message, "credential store unavailable");
  EXPECT_EQ(store->remove("supabase-refresh-token", kNoPrompt).error().message,
            "credential store unavailable");
  EXPECT_FALSE(prompter_started()) << "a call that may not prompt raised the unlock prompt";

  // Cancelled (the program ends), even a call that may prompt fails at once, without asking.
  store->cancel();
  EXPECT_EQ(store->get("supabase-refresh-token", UnlockPrompt::kAllowed).error().message,
            "credential store unavailable");
  EXPECT_EQ(store->set("device-id-new", "x", UnlockPrompt::kAllowed).error().message,
            "credential store unavailable");
  EXPECT_FALSE(prompter_started());
  // The store is the locked one, not an unreachable one: a fresh store that may ask does ask.
  auto asking = make_secret_service_store("app.velmora.quilex.test.restart");
  std::thread([&asking] { (void)asking->get("supabase-refresh-token", UnlockPrompt::kAllowed); }).detach();
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shown = prompter_started();
  }
  EXPECT_TRUE(shown) << "the prompt never showed";
  // The prompt still waits; the child ends with it.
  std::fflush(nullptr);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(SecretServiceStoreTest, RestartedDaemonPromptsOnlyWhenAsked) {
  if (std::system(
          "command -v gnome-keyring-daemon dbus-run-session dbus-send dbus-update-activation-environment "
          "> /dev/null") != 0)
    GTEST_SKIP() << "gnome-keyring-daemon or D-Bus tools missing";
  if (std::getenv("DISPLAY") == nullptr)
    GTEST_SKIP() << "no display for the prompt (run through scripts/test)";
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  testing::TempFolder keyring_folder("vq-restarted-keyring");
  ASSERT_FALSE(keyring_folder.path().empty());
  const std::string folder = keyring_folder.path().string();
  // The daemon D-Bus starts finds the same keyring files: the bus's activation environment is the
  // child's. The prompter starts no accessibility bus, which would outlive the child's and announce
  // itself on the display. Both end with the child's bus.
  const std::string script = std::string(kKeyringShell) + R"(
export NO_AT_BRIDGE=1
dbus-update-activation-environment HOME XDG_DATA_HOME XDG_RUNTIME_DIR DISPLAY NO_AT_BRIDGE || exit 6
printf 'vq-test' | gnome-keyring-daemon --foreground --unlock --components=secrets > /dev/null 2>&1 &
keyring=$!
wait_for_keyring || exit 3
VQ_CREDENTIALS_RESTART_CHILD=seed "$2" --gtest_filter=SecretServiceStoreTest.RestartedDaemonChild || exit 4
kill -KILL "$keyring"; wait "$keyring"
VQ_CREDENTIALS_RESTART_CHILD=restarted "$2" --gtest_filter=SecretServiceStoreTest.RestartedDaemonChild
status=$?
exit $status
)";
  const int status = run_in_own_session({"dbus-run-session", "--", "sh", "-c", script, "sh", folder, exe},
                                        /*keep_display=*/true);
  EXPECT_EQ(status, 0) << "the restarted keyring's child failed (3, 6: the keyring did not start)";
}

// The child half of RefusedWritesHaveTheirOwnTexts: first on an open keyring ("seed"), then on the
// same keyring behind a bus that refuses creating and deleting items, the service itself running
// and unlocked.
TEST(SecretServiceStoreTest, RefusedWritesChild) {
  const char* phase = std::getenv("VQ_CREDENTIALS_REFUSED_CHILD");
  if (phase == nullptr) GTEST_SKIP() << "runs only as a child";
  auto store = make_secret_service_store("app.velmora.quilex.test.refused");
  if (std::string_view(phase) == "seed") {
    ASSERT_TRUE(store->set("supabase-refresh-token", "kept", kNoPrompt));
    return;
  }
  struct Row {
    const char* name;
    Result<void> result;
    const char* text;
  };
  const Row rows[] = {
      {"replace", store->set("supabase-refresh-token", "new", kNoPrompt), "could not store the session"},
      {"create", store->set("database-key", "x", kNoPrompt), "could not store the session"},
      {"delete", store->remove("supabase-refresh-token", kNoPrompt), "could not delete the session"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.result);
    EXPECT_EQ(row.result.error().message, row.text);
  }
  // Reading still works, and deleting what is not there is still nothing to refuse.
  EXPECT_EQ(store->get("supabase-refresh-token", kNoPrompt)->value_or(""), "kept");
  EXPECT_TRUE(store->remove("device-id-none", kNoPrompt));
}

TEST(SecretServiceStoreTest, RefusedWritesHaveTheirOwnTexts) {
  if (std::system("command -v gnome-keyring-daemon dbus-run-session dbus-send > /dev/null") != 0)
    GTEST_SKIP() << "gnome-keyring-daemon or D-Bus tools missing";
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  testing::TempFolder keyring_folder("vq-refusing-keyring");
  ASSERT_FALSE(keyring_folder.path().empty());
  const std::string folder = keyring_folder.path().string();
  const std::string refusing = folder + "/refusing-bus.conf";
  std::ofstream(refusing)
      << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="mandatory">
    <deny send_interface="org.freedesktop.Secret.Collection" send_member="CreateItem"/>
    <deny send_interface="org.freedesktop.Secret.Item" send_member="Delete"/>
  </policy>
</busconfig>
)";
  const std::string script = std::string(kKeyringShell) + R"(
printf 'vq-test' | gnome-keyring-daemon --foreground --unlock --components=secrets > /dev/null 2>&1 &
keyring=$!
wait_for_keyring || exit 3
VQ_CREDENTIALS_REFUSED_CHILD="$3" "$2" --gtest_filter=SecretServiceStoreTest.RefusedWritesChild
status=$?
kill "$keyring"; wait "$keyring"
exit $status
)";
  for (const std::string phase : {"seed", "refused"}) {
    SCOPED_TRACE(phase);
    std::vector<std::string> args = {"dbus-run-session"};
    if (phase == "refused") args.push_back("--config-file=" + refusing);
    for (std::string arg : {std::string("--"), std::string("sh"), std::string("-c"), script,
                            std::string("sh"), folder, std::string(exe), phase})
      args.push_back(std::move(arg));
    EXPECT_EQ(run_in_own_session(std::move(args)), 0) << "the child failed (3: the keyring did not start)";
  }
}

}  // namespace
}  // namespace vq::platform
