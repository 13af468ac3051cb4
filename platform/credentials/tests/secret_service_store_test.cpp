// Runs against the real Secret Service that scripts/test starts (an unlocked GNOME Keyring on a
// private D-Bus session). Each test uses its own service name so runs never see each other's items.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vq/platform/credential_store.h"

extern char** environ;

namespace vq::platform {
namespace {

std::string unique_service() { return "app.velmora.quilex.test." + std::to_string(getpid()); }

TEST(SecretServiceStoreTest, SetGetReplaceRemove) {
  auto store = make_secret_service_store(unique_service());
  auto missing = store->get("database-key");
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store->set("database-key", "first"));
  ASSERT_TRUE(store->set("database-key", "second value"));
  auto got = store->get("database-key");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->value_or(""), "second value");

  // Entries are separate by name and by service.
  ASSERT_TRUE(store->set("device-id-x", "dev"));
  EXPECT_EQ(store->get("device-id-x")->value_or(""), "dev");
  auto other = make_secret_service_store(unique_service() + ".other");
  EXPECT_FALSE(other->get("database-key")->has_value());

  ASSERT_TRUE(store->remove("database-key"));
  EXPECT_FALSE(store->get("database-key")->has_value());
  EXPECT_TRUE(store->remove("database-key")) << "removing a missing entry succeeds";
  ASSERT_TRUE(store->remove("device-id-x"));
}

// The child half of ServiceDownFailsEveryOperation: it runs in a fresh process whose session bus
// address points nowhere, so libsecret cannot have cached a connection.
TEST(SecretServiceStoreTest, ServiceDownChild) {
  if (std::getenv("VQ_CREDENTIALS_DOWN_CHILD") == nullptr) GTEST_SKIP() << "runs only as a child";
  auto store = make_secret_service_store(unique_service());
  auto got = store->get("database-key");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "credential store unavailable");
  auto set = store->set("database-key", "x");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "credential store unavailable");
  auto removed = store->remove("database-key");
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

}  // namespace
}  // namespace vq::platform
