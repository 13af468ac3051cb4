/*
 * Runs first and second starts inside one process, against a real lock file and Unix socket in a
 * temporary folder. This works because each acquire opens the lock file anew, and flock treats
 * separate opens as rivals even within a process. A first start keeps its listener thread running
 * while the test makes a second start or raw connections, and the outcome variant tells who won.
 * What the handler received is read back under a mutex, since it runs on that listener thread.
 */
#include "vq/platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "vq/base/unique_fd.h"
#include "vq/testing/temp_folder.h"

namespace vq::platform {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(root_.empty()); }

  testing::TempFolder temp_folder_{"vq-instance"};
  // Members initialise in declaration order, so root_ has to stay below temp_folder_ and above
  // folder_, which is built from it.
  const std::filesystem::path root_ = temp_folder_.path();
  // Not created here: acquire makes it with mode 0700, or a test makes it first with another mode.
  const std::filesystem::path folder_ = root_ / "app";
};

// Collects hand-offs from the listener thread. The handler keeps a pointer to this object, so
// declare the Inbox before the instance that uses it; the instance is then destroyed first and
// joins its thread while the Inbox still exists.
struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<SecondStart> starts;
  SecondStartHandler handler() {
    return [this](SecondStart s) {
      std::lock_guard lock(mutex);
      starts.push_back(std::move(s));
      cv.notify_all();
      return true;
    };
  }
};

TEST_F(SingleInstanceTest, SecondStartHandsItsArgumentsToTheFirst) {
  Inbox inbox;
  auto first = acquire_single_instance(folder_, {{"prog"}, "/"}, inbox.handler());
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(std::holds_alternative<PrimaryInstance>(*first));
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A newline, a control byte and an empty argument must all arrive unchanged, as NUL is the one
  // separator in the message.
  SecondStart second{{"prog", "velmora-quilex://auth/callback?code=1", std::string("a\nb\x01", 4), ""},
                     "/tmp"};
  // A null handler is enough here, because a start that hands off never listens.
  auto outcome = acquire_single_instance(folder_, second, nullptr);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(std::holds_alternative<HandedOff>(*outcome));

  // The ack follows the handler's answer, so the hand-off has arrived.
  std::unique_lock lock(inbox.mutex);
  ASSERT_FALSE(inbox.starts.empty());
  EXPECT_EQ(inbox.starts[0].args, second.args);
  EXPECT_EQ(inbox.starts[0].cwd, "/tmp");
}

// A connection to the socket as any program of the user could make one.
UniqueFd connect_to(const std::filesystem::path& socket) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address is zeroed and one byte is held back from the copy, so the path stays
  // NUL-terminated.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) fd.reset();
  return fd;
}

// Connections that send nothing, or only part of their message, hold up no real hand-off, and each
// is let go once its time is up.
TEST_F(SingleInstanceTest, IdleConnectionsDoNotHoldUpASecondStart) {
  Inbox inbox;
  auto first = acquire_single_instance(folder_, {{"prog"}, "/"}, inbox.handler());
  ASSERT_TRUE(first && std::holds_alternative<PrimaryInstance>(*first));
  std::vector<UniqueFd> idle;
  for (int i = 0; i < 9; ++i) {
    idle.push_back(connect_to(folder_ / "instance.sock"));
    ASSERT_TRUE(idle.back().valid()) << std::strerror(errno);
  }
  // Two of the four length bytes leave this peer waiting for the rest until its deadline.
  ASSERT_TRUE(write_all(idle.back().get(), std::string_view("\x10\x00", 2)));  // half a length

  SecondStart second{{"prog", "velmora-quilex://auth/callback?code=1"}, "/"};
  auto outcome = acquire_single_instance(folder_, second, nullptr);
  ASSERT_TRUE(outcome) << outcome.error().message;
  ASSERT_TRUE(std::holds_alternative<HandedOff>(*outcome)) << std::get<HandOffFailed>(*outcome).reason;
  {
    std::lock_guard lock(inbox.mutex);
    ASSERT_EQ(inbox.starts.size(), 1u);
    EXPECT_EQ(inbox.starts[0].args, second.args);
  }
  for (const UniqueFd& fd : idle) {
    // Ten seconds is well beyond the two-second peer deadline. A closed connection makes recv
    // return 0, whereas running into this limit returns -1, so the check tells the two apart.
    timeval limit{10, 0};
    ASSERT_EQ(::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)), 0);
    char byte = 0;
    EXPECT_EQ(::recv(fd.get(), &byte, 1, 0), 0) << "an idle connection was kept open";
  }
}

TEST_F(SingleInstanceTest, AHandOffThatFailsIsNeverASecondPrimary) {
  Inbox inbox;
  auto first = acquire_single_instance(folder_, {{"prog"}, "/"}, inbox.handler());
  ASSERT_TRUE(first && std::holds_alternative<PrimaryInstance>(*first));
  // Encoded, this takes 2 bytes for the folder, 5 for "prog" and 65538 for the long argument:
  // 65545, over the limit of 65536. The hand-off fails before a socket is opened, and with an
  // error that is not waited out, so the test returns at once.
  SecondStart huge{{"prog", std::string(kMaxHandOffBytes + 1, 'a')}, "/"};
  auto outcome = acquire_single_instance(folder_, huge, nullptr);
  ASSERT_TRUE(outcome) << outcome.error().message;
  ASSERT_TRUE(std::holds_alternative<HandOffFailed>(*outcome));
  EXPECT_EQ(std::get<HandOffFailed>(*outcome).reason, "arguments too long");
  std::lock_guard lock(inbox.mutex);
  EXPECT_TRUE(inbox.starts.empty());
}

// A first instance that is ending refuses the hand-off; the second start waits for it to end and
// then is the first itself, rather than ending with nothing shown.
TEST_F(SingleInstanceTest, AStartRefusedByAnEndingInstanceWaitsAndBecomesTheFirst) {
  std::promise<void> refused;
  auto first = acquire_single_instance(folder_, {{"prog"}, "/"}, [&refused](SecondStart) {
    refused.set_value();
    return false;
  });
  ASSERT_TRUE(first && std::holds_alternative<PrimaryInstance>(*first));
  // The instance has to be ended from a thread other than the handler's: its destructor joins the
  // listener thread, which would otherwise be waiting for itself.
  std::thread ending([&] {
    refused.get_future().wait();
    std::get<PrimaryInstance>(*first).instance.reset();
  });
  // The refusal closes the connection without an ack, so this call goes on to poll the lock every
  // 50 ms and returns once the reset above has released it.
  auto second = acquire_single_instance(folder_, {{"prog"}, "/"}, nullptr);
  // Joined before the assertions, since a failing ASSERT returns early and destroying a joinable
  // thread terminates the program.
  ending.join();
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(std::holds_alternative<PrimaryInstance>(*second));
}

TEST_F(SingleInstanceTest, AfterTheFirstEndsTheNextStartIsFirstDespiteTheStaleSocket) {
  {
    auto first = acquire_single_instance(folder_, {{"prog"}, "/"}, nullptr);
    ASSERT_TRUE(first);
  }
  // Simulate a crash that left the socket file behind.
  std::FILE* f = std::fopen((folder_ / "instance.sock").c_str(), "w");
  // A plain file is enough: bind fails on any existing path, so the start succeeds only if it
  // unlinks the leftover after taking the lock.
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  auto next = acquire_single_instance(folder_, {{"prog"}, "/"}, nullptr);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(std::holds_alternative<PrimaryInstance>(*next));
}

TEST_F(SingleInstanceTest, RefusesAFolderOthersCanReach) {
  ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
  auto r = acquire_single_instance(folder_, {{"prog"}, "/"}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the instance folder is not private");
  // The folder is examined with lstat, which sees the link itself rather than its target, so a
  // link is refused whatever it points to.
  std::filesystem::create_directory_symlink(root_, root_ / "link");
  auto linked = acquire_single_instance(root_ / "link", {{"prog"}, "/"}, nullptr);
  EXPECT_FALSE(linked);
}

TEST(HandOffMessage, RoundTripsAndRefusesMalformedText) {
  // Encodes as "/home/u", "prog", "" and "x y", each followed by NUL; the empty argument survives
  // as two NULs in a row.
  SecondStart s{{"prog", "", "x y"}, "/home/u"};
  auto back = decode_second_start(encode_second_start(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, s.args);
  EXPECT_EQ(back->cwd, s.cwd);
  EXPECT_FALSE(decode_second_start(""));
  // The explicit length keeps the bytes after the embedded NUL. The message ends in "g" rather
  // than NUL, as one cut short would.
  EXPECT_FALSE(decode_second_start(std::string_view("cwd\0arg", 7)));
}

}  // namespace
}  // namespace vq::platform
