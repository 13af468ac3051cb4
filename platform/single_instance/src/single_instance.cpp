// The socket lives in a folder only the user can enter, and every peer's uid is checked, so another
// user can neither hand arguments over nor pose as the running instance. A socket file left by a
// crashed instance refuses connections and is replaced.
#include "vq/platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "vq/base/diag.h"

namespace vq::platform {
namespace {

constexpr size_t kMaxMessage = 64 * 1024;

Error sys_error(const char* what) {
  return Error(ErrorCode::kIo, std::string(what) + ": " + std::strerror(errno));
}

// Length-prefixed texts: count, then each text's length and bytes (host order; same machine).
std::string encode(const std::vector<std::string>& args, const std::string& cwd) {
  std::string out;
  auto put = [&out](uint32_t n) { out.append(reinterpret_cast<const char*>(&n), sizeof(n)); };
  put(static_cast<uint32_t>(args.size() + 1));
  for (const auto& a : args) {
    put(static_cast<uint32_t>(a.size()));
    out += a;
  }
  put(static_cast<uint32_t>(cwd.size()));
  out += cwd;
  return out;
}

bool decode(const std::string& in, std::vector<std::string>& args, std::string& cwd) {
  size_t at = 0;
  auto get = [&](uint32_t& n) {
    if (in.size() - at < sizeof(n)) return false;
    std::memcpy(&n, in.data() + at, sizeof(n));
    at += sizeof(n);
    return true;
  };
  uint32_t count = 0;
  if (!get(count) || count == 0 || count > kMaxMessage) return false;
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t n = 0;
    if (!get(n) || in.size() - at < n) return false;
    texts.emplace_back(in.substr(at, n));
    at += n;
  }
  if (at != in.size()) return false;
  cwd = texts.back();
  texts.pop_back();
  args = std::move(texts);
  return true;
}

sockaddr_un address_of(const std::filesystem::path& socket_path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  return addr;
}

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

class Primary final : public SingleInstance {
 public:
  Primary(int listen_fd, std::filesystem::path path, Handler handler)
      : fd_(listen_fd), path_(std::move(path)), handler_(std::move(handler)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { listen_loop(); });
  }
  ~Primary() override {
    stop_ = true;
    if (wake_[1] >= 0) [[maybe_unused]]
      auto n = ::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }

 private:
  void listen_loop() {
    while (!stop_) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, wake_[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return;
      if (stop_) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      try {
        serve(client);
      } catch (...) {
        diag::log("instance", "a hand-over failed");
      }
      ::close(client);
    }
  }

  void serve(int client) {
    ucred peer{};
    socklen_t len = sizeof(peer);
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) return;
    timeval timeout{2, 0};  // a peer that stalls must not block the next start
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::string message;
    char buffer[4096];
    while (message.size() <= kMaxMessage) {
      ssize_t r = ::recv(client, buffer, sizeof(buffer), 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      message.append(buffer, static_cast<size_t>(r));
    }
    std::vector<std::string> args;
    std::string cwd;
    if (message.size() > kMaxMessage || !decode(message, args, cwd)) return;
    write_all(client, "ok");
    if (handler_) handler_(std::move(args), std::move(cwd));
  }

  int fd_;
  std::filesystem::path path_;
  Handler handler_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Hands the arguments to a listening instance; false when none listens.
bool hand_over(const std::filesystem::path& socket_path, const std::string& message) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr = address_of(socket_path);
  bool handed = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    ucred peer{};
    socklen_t len = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid() &&
        write_all(fd, message)) {
      ::shutdown(fd, SHUT_WR);
      char answer[2];
      handed = ::recv(fd, answer, sizeof(answer), MSG_WAITALL) == 2;
    }
  }
  ::close(fd);
  return handed;
}

}  // namespace

std::filesystem::path single_instance_dir(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / name;
  return std::filesystem::path("/tmp") / (name + "-" + std::to_string(::getuid()));
}

Result<std::variant<std::unique_ptr<SingleInstance>, HandedOver>> acquire_single_instance(
    const std::filesystem::path& dir, const std::vector<std::string>& args, const std::string& cwd,
    SingleInstance::Handler handler) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return sys_error("instance folder");
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return sys_error("instance folder");
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return Error(ErrorCode::kUnavailable, "instance folder is not private: " + dir.string());
  }
  const std::filesystem::path socket_path = dir / "instance.sock";
  if (socket_path.string().size() >= sizeof(sockaddr_un{}.sun_path))
    return Error("instance socket path too long");
  const std::string message = encode(args, cwd);
  if (message.size() > kMaxMessage) return Error(ErrorCode::kInvalidInput, "arguments too long");

  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return sys_error("instance socket");
    sockaddr_un addr = address_of(socket_path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      if (::listen(fd, 8) != 0) {
        ::close(fd);
        return sys_error("instance socket");
      }
      return std::variant<std::unique_ptr<SingleInstance>, HandedOver>(
          std::make_unique<Primary>(fd, socket_path, std::move(handler)));
    }
    const int bind_errno = errno;
    ::close(fd);
    if (bind_errno != EADDRINUSE) {
      errno = bind_errno;
      return sys_error("instance socket");
    }
    if (hand_over(socket_path, message))
      return std::variant<std::unique_ptr<SingleInstance>, HandedOver>(HandedOver{});
    ::unlink(socket_path.c_str());  // left by an instance that ended without removing it
  }
  return Error(ErrorCode::kBusy, "another instance is starting");
}

}  // namespace vq::platform
