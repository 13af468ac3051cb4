/*
 * Runs the real server program with a tiny model and follows it from start to end: arguments,
 * readiness, chats, stopping, and its death along with the program that started it. A started
 * server moves into an optional slot, which stopping empties, so tests that look at the process
 * afterwards save its pid first. Process state is read from /proc and through a pid descriptor,
 * which ties these tests to Linux. The argument test needs no program and runs even where the
 * others are skipped.
 */
#include "vq/core/llm_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kServer = VQ_LLAMA_SERVER_PATH;
const fs::path kModel = fs::path(VQ_TINY_CHAT_DIR) / "tiny-chat.gguf";
const fs::path kTruncatedModel = fs::path(VQ_TINY_CHAT_DIR) / "truncated.gguf";
// The chats below expect this answer whatever text they send, so they depend on this particular
// model.
constexpr std::string_view kPhrase = "Ready now.";

// The returned string can hold NUL bytes, since /proc separates arguments and variables with them.
// If the file cannot be opened the result is empty.
std::string read_proc(int pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Waits for the process to end (a zombie counts as ended). The bound only keeps a broken test from
// hanging; the outcome is what is checked.
bool ends(int pid) {
  // A pid descriptor becomes readable when its process ends. Unlike waitpid it also works for a
  // process that is not a child of the caller, which the last test needs.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // ESRCH means that no such process is left, so it has ended already; another error counts as not
  // ended.
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  // Only a result of 1 is an end: 0 is the 20-second bound running out and -1 a failed poll.
  const bool ended = ::poll(&p, 1, 20'000) == 1;
  ::close(fd);
  return ended;
}

class LlmServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One compute thread: the tiny model needs no more, and the test machine is shared.
    setenv("LLAMA_ARG_THREADS", "1", 1);
  }
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running at all.
    if (kServer.empty() || !fs::is_regular_file(kServer)) GTEST_SKIP() << "llama-server not built";
  }
};

TEST(LlmServerArgs, TwentyArgumentsWithOnlyPortModelAndLayersChanging) {
  // The blank in the model path must stay inside one argument, without quoting.
  const auto gpu = llm_server_args(4321, "/m/a model.gguf", false);
  ASSERT_EQ(gpu.size(), 20u);
  EXPECT_EQ(gpu, (std::vector<std::string>{
                     "--host",          "127.0.0.1",   "--port",      "4321",         "--model",
                     "/m/a model.gguf", "--ctx-size",  "16384",       "--gpu-layers", "99",
                     "--parallel",      "1",           "--reasoning", "off",          "--no-webui",
                     "--no-slots",      "--no-mmproj", "--no-warmup", "--offline",    "--log-disable"}));
  auto cpu = llm_server_args(4321, "/m/a model.gguf", true);
  // Index 9 is the value after "--gpu-layers". Setting it back to "99" and comparing the whole
  // list proves that nothing else depends on the flag.
  EXPECT_EQ(cpu[9], "0");
  cpu[9] = "99";
  EXPECT_EQ(cpu, gpu);
}

TEST_F(LlmServerTest, StartsHealthyAnswersReusesAndStops) {
  auto started = start_llm_server(kServer, kModel, true);
  ASSERT_TRUE(started) << llm_error_name(started.error());
  std::optional<LlmServer> slot(std::move(*started));
  const LlmEndpoint endpoint = slot->endpoint();
  EXPECT_EQ(endpoint.timeout, kLlmCpuTimeout);
  EXPECT_EQ(endpoint.key.size(), 64u);
  EXPECT_EQ(endpoint.key.find_first_not_of("0123456789abcdef"), std::string::npos);
  const int pid = slot->pid();
  // The key reaches the child through its environment only.
  EXPECT_EQ(read_proc(pid, "cmdline").find(endpoint.key), std::string::npos);
  EXPECT_NE(read_proc(pid, "environ").find("LLAMA_API_KEY=" + endpoint.key), std::string::npos);
  // In cmdline a NUL stands between an option and its value, so the search text is joined with
  // one.
  EXPECT_NE(read_proc(pid, "cmdline").find(std::string("--port") + '\0' + std::to_string(endpoint.addr.port)),
            std::string::npos);

  // Health answers 200 even to a wrong key, so it says nothing about the key. The chat with an
  // altered key further down is what gets rejected.
  auto health = http_request(endpoint.addr, "wrong", "GET", "/health", "", 2s);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // The same running server answers one chat after the other.
  EXPECT_EQ(chat_completion(endpoint, "Say it.", "Anything at all.", 64).value(), kPhrase);
  EXPECT_EQ(chat_completion(endpoint, "Say it.", "Other words.", 64).value(), kPhrase);
  EXPECT_TRUE(slot->running());
  // Three tokens are too few for the phrase, so the answer is cut off and reported as truncated,
  // not returned in part.
  auto cut = chat_completion(endpoint, "Say it.", "Anything at all.", 3);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), LlmError::kTruncated);
  LlmEndpoint wrong = endpoint;
  wrong.key = std::string(64, '0');
  auto rejected = chat_completion(wrong, "Say it.", "Anything at all.", 64);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), LlmError::kRejected);

  stop_llm_server(slot);
  EXPECT_FALSE(slot.has_value());
  EXPECT_TRUE(ends(pid));
  stop_llm_server(slot);  // an empty slot: nothing happens
}

TEST_F(LlmServerTest, TwoStartsGetTwoKeys) {
  auto a = start_llm_server(kServer, kModel, false);
  auto b = start_llm_server(kServer, kModel, false);
  // Both servers run at the same time here, so they cannot share a port.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->endpoint().timeout, kLlmGpuTimeout);
  EXPECT_NE(a->endpoint().key, b->endpoint().key);
  EXPECT_NE(a->endpoint().addr.port, b->endpoint().addr.port);
}

TEST_F(LlmServerTest, BrokenModelIsNotReadyAndMissingProgramCannotStart) {
  // A damaged model lets the program start but never become ready, while a missing program fails
  // at the start itself. The two cases have separate errors.
  auto broken = start_llm_server(kServer, kTruncatedModel, true);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), LlmError::kNotReady);
  auto missing = start_llm_server(kServer.parent_path() / "no-such-server", kModel, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), LlmError::kStartFailed);
}

TEST_F(LlmServerTest, AlreadyExitedServerStopsCleanly) {
  auto started = start_llm_server(kServer, kModel, true);
  ASSERT_TRUE(started);
  std::optional<LlmServer> slot(std::move(*started));
  const int pid = slot->pid();
  ::kill(pid, SIGKILL);
  // A signal takes effect some time after kill returns, so the end is awaited before running() is
  // asked.
  ASSERT_TRUE(ends(pid));
  EXPECT_FALSE(slot->running());
  stop_llm_server(slot);
  EXPECT_FALSE(slot.has_value());
}

// A program (a forked copy of this test) starts a server, reports its pid and then ends without any
// clean-up: by returning from main without destructors, or by SIGKILL. The server must end with it.
TEST_F(LlmServerTest, ServerEndsWithTheProgram) {
  for (const bool kill_program : {false, true}) {
    SCOPED_TRACE(kill_program ? "kill -9" : "exit");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      ::close(report[0]);
      auto started = start_llm_server(kServer, kModel, true);
      // A failed start is reported as -1, which the parent's check for a positive pid catches.
      const int pid = started ? started->pid() : -1;
      (void)!::write(report[1], &pid, sizeof pid);
      // Holds the program alive until the parent's SIGKILL; without it both rounds would end
      // through _exit.
      if (kill_program) ::pause();
      ::_exit(0);
    }
    ::close(report[1]);
    int server_pid = -1;
    // The parent closed its own writing end first; as long as it stayed open, this read could not
    // see the end of the pipe if the program died without reporting.
    ASSERT_EQ(::read(report[0], &server_pid, sizeof server_pid), static_cast<ssize_t>(sizeof server_pid));
    ::close(report[0]);
    ASSERT_GT(server_pid, 0);
    if (kill_program) ::kill(program, SIGKILL);
    // Collects the program before looking at the server, so the program is certainly gone when the
    // wait for the server begins.
    ASSERT_EQ(::waitpid(program, nullptr, 0), program);
    EXPECT_TRUE(ends(server_pid));
  }
}

}  // namespace
}  // namespace vq
