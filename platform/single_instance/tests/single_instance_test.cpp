#include "vq/platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "vq/base/random.h"

namespace vq::platform {
namespace {
namespace fs = std::filesystem;

TEST(SingleInstanceTest, SecondStartHandsOverItsArguments) {
  const fs::path dir = fs::temp_directory_path() / ("vq-instance-" + random_hex(6).value());
  std::promise<std::pair<std::vector<std::string>, std::string>> received;
  auto first = acquire_single_instance(dir, {"velmora-quilex"}, "/", [&](auto args, auto cwd) {
    received.set_value({std::move(args), std::move(cwd)});
  });
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->index(), 0u);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto second = acquire_single_instance(dir, {"velmora-quilex", "velmora-quilex://auth/callback?code=1"},
                                        "/home", nullptr);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->index(), 1u);
  auto [args, cwd] = received.get_future().get();
  EXPECT_EQ(args, (std::vector<std::string>{"velmora-quilex", "velmora-quilex://auth/callback?code=1"}));
  EXPECT_EQ(cwd, "/home");

  // Once the primary is gone, the next start becomes the primary again.
  first = Error("released");
  auto third = acquire_single_instance(dir, {"velmora-quilex"}, "/", nullptr);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->index(), 0u);
  third = Error("released");
  fs::remove_all(dir);
}

TEST(SingleInstanceTest, RefusesAFolderOthersCanEnter) {
  const fs::path dir = fs::temp_directory_path() / ("vq-instance-" + random_hex(6).value());
  fs::create_directories(dir);
  chmod(dir.c_str(), 0755);
  auto result = acquire_single_instance(dir, {}, "/", nullptr);
  EXPECT_FALSE(result);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vq::platform
