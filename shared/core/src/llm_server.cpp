// The local model server child. Linux ties PR_SET_PDEATHSIG to the thread that forked, not to the
// process, so the fork happens on a keeper thread that then only waits for the child: it ends when
// the child is reaped, never before. The child gets /dev/null on its three standard streams, its own
// session (no terminal signals) and the program's environment with LLAMA_API_KEY set. An exec failure
// comes back through a close-on-exec pipe, so a missing program is a start failure, not a child that
// "exited during the health wait".
#include "vq/core/llm_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "vq/base/child_process.h"
#include "vq/base/random.h"
#include "vq/base/thread_name.h"

extern char** environ;

namespace vq {
namespace {

constexpr std::string_view kKeyVariable = "LLAMA_API_KEY";

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
void pidfd_kill(int pidfd) { (void)::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

// A free loopback port: bound with port 0, listened on, read back and released for the child.
std::optional<uint16_t> reserve_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  std::optional<uint16_t> port;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 128) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  ::close(fd);
  return port;
}

void wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

struct Spawned {
  pid_t pid = -1;
  int pidfd = -1;
};

}  // namespace

struct LlmServer::Child {
  std::thread keeper;
  pid_t pid = -1;
  int pidfd = -1;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  void stop() {
    if (pidfd >= 0) pidfd_kill(pidfd);
    if (keeper.joinable()) keeper.join();
    if (pidfd >= 0) ::close(pidfd);
    pidfd = -1;
  }

  bool running() const {
    if (pidfd < 0) return false;
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  // Starts `argv[0]` on the keeper thread; false when the program cannot be started.
  bool spawn(std::vector<std::string> argv, std::vector<std::string> env) {
    std::promise<Spawned> started;
    auto outcome = started.get_future();
    keeper = std::thread([&started, argv = std::move(argv), env = std::move(env)]() mutable {
      set_current_thread_name("vq-llama-keeper");
      std::vector<char*> c_argv, c_env;
      for (auto& a : argv) c_argv.push_back(a.data());
      c_argv.push_back(nullptr);
      for (auto& e : env) c_env.push_back(e.data());
      c_env.push_back(nullptr);
      int report[2];
      if (::pipe2(report, O_CLOEXEC) != 0) {
        started.set_value({});
        return;
      }
      const pid_t parent = ::getpid();
      const pid_t pid = ::fork();
      if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
        // Descriptors other threads opened without O_CLOEXEC stay out of the child.
        (void)::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
        ::execve(c_argv[0], c_argv.data(), c_env.data());
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
      }
      ::close(report[1]);
      wipe(env.back());  // the child has its copy; the key stays in no buffer of ours
      if (pid < 0) {
        ::close(report[0]);
        started.set_value({});
        return;
      }
      int exec_error = 0;
      ssize_t n;
      do {
        n = ::read(report[0], &exec_error, sizeof exec_error);
      } while (n < 0 && errno == EINTR);
      ::close(report[0]);
      const int fd = n == 0 ? pidfd_open(pid) : -1;
      if (fd < 0) {
        ::kill(pid, SIGKILL);
        (void)wait_for_child(pid);
        started.set_value({});
        return;
      }
      started.set_value({pid, fd});
      (void)wait_for_child(pid);
    });
    const Spawned spawned = outcome.get();
    pid = spawned.pid;
    pidfd = spawned.pidfd;
    if (pidfd < 0) {
      keeper.join();
      return false;
    }
    return true;
  }
};

LlmServer::LlmServer(std::unique_ptr<Child> child, LlmEndpoint endpoint)
    : child_(std::move(child)), endpoint_(std::move(endpoint)) {}
LlmServer::LlmServer(LlmServer&&) noexcept = default;
LlmServer& LlmServer::operator=(LlmServer&& other) noexcept {
  if (this != &other) {
    terminate();
    child_ = std::move(other.child_);
    endpoint_ = std::move(other.endpoint_);
  }
  return *this;
}
LlmServer::~LlmServer() { terminate(); }
LlmServer LlmServer::without_process_for_testing(LlmEndpoint endpoint) {
  return LlmServer(nullptr, std::move(endpoint));
}

bool LlmServer::running() const { return child_ && child_->running(); }
int LlmServer::pid() const { return child_ ? child_->pid : -1; }

void LlmServer::terminate() {
  if (child_) child_->stop();
  child_.reset();
  wipe(endpoint_.key);
}

std::vector<std::string> llm_server_args(uint16_t port, const std::filesystem::path& model, bool cpu_only) {
  return {"--host",      "127.0.0.1",    "--port",       std::to_string(port),  "--model",     model.string(),
          "--ctx-size",  "16384",        "--gpu-layers", cpu_only ? "0" : "99", "--parallel",  "1",
          "--reasoning", "off",          "--no-webui",   "--no-slots",          "--no-mmproj", "--no-warmup",
          "--offline",   "--log-disable"};
}

LlmResult<LlmServer> start_llm_server(const std::filesystem::path& program,
                                      const std::filesystem::path& model, bool cpu_only) {
  const auto port = reserve_port();
  if (!port) return LlmError::kStartFailed;
  auto key = random_hex(32);
  if (!key) return LlmError::kStartFailed;

  std::vector<std::string> argv{program.string()};
  for (auto& a : llm_server_args(*port, model, cpu_only)) argv.push_back(std::move(a));
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.size() > kKeyVariable.size() && entry.starts_with(kKeyVariable) &&
        entry[kKeyVariable.size()] == '=')
      continue;
    env.emplace_back(entry);
  }
  env.push_back(std::string(kKeyVariable) + "=" + *key);

  auto child = std::make_unique<LlmServer::Child>();
  const bool spawned = child->spawn(std::move(argv), std::move(env));
  if (!spawned) {
    wipe(*key);
    return LlmError::kStartFailed;
  }
  LlmServer server(std::move(child), LlmEndpoint{LoopbackAddress{*port}, std::move(*key),
                                                 cpu_only ? std::chrono::milliseconds(kLlmCpuTimeout)
                                                          : std::chrono::milliseconds(kLlmGpuTimeout)});

  const auto deadline = std::chrono::steady_clock::now() + kLlmHealthDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!server.running()) break;
    auto health = http_request(server.endpoint().addr, server.endpoint().key, "GET", "/health", "",
                               kLlmHealthRequestLimit);
    if (health && health->status == 200) return server;
    std::this_thread::sleep_for(kLlmHealthPoll);
  }
  server.terminate();
  return LlmError::kNotReady;
}

void stop_llm_server(std::optional<LlmServer>& slot) {
  if (!slot) return;
  slot->terminate();
  slot.reset();
}

}  // namespace vq
