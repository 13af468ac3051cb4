// Single instance over a Unix socket. Traps: a stale socket file outlives a crashed instance, so
// the lock file (flock, released by the kernel on exit) decides who is first, never the socket; the
// first instance holds the lock a moment before it listens, so a second start retries its connect
// briefly; a peer may connect and stall, so peers are read side by side, each within a deadline of
// its own, and the second start's reads have a time limit. A hand-off the first one does not take
// (it is ending) is no reason to give up: the lock is waited for, bounded.

#include "vq/platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vq/base/diag.h"
#include "vq/base/thread_name.h"
#include "vq/platform/known_folders.h"

namespace vq::platform {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr char kAck = 'k';
// Peers read side by side, and how long each may take to send its whole message.
constexpr size_t kMaxPeers = 32;
constexpr auto kPeerDeadline = std::chrono::seconds(2);

std::string errno_text(int err) { return std::strerror(err); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Result<void> make_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return unexpected(ErrorCode::kIo, "cannot create the instance folder: " + errno_text(errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    return unexpected(ErrorCode::kIo, "cannot read the instance folder: " + errno_text(errno));
  }
  // Another user's folder, or a link planted in our place, would let them answer as us.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return unexpected(ErrorCode::kUnavailable, "the instance folder is not private");
  }
  return ok();
}

Result<sockaddr_un> socket_address(const std::filesystem::path& folder) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (folder / kSocketName).string();
  if (path.size() >= sizeof(addr.sun_path))
    return unexpected(ErrorCode::kInvalidInput, "instance path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

bool write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One hand-off on its way in: the length, then the message, read as it arrives.
struct Peer {
  Fd fd;
  std::chrono::steady_clock::time_point deadline;
  std::string received;
};

enum class PeerProgress { kWaiting, kComplete, kDropped };

// Reads what the peer has sent so far, never past the end of its message.
PeerProgress read_available(Peer& peer) {
  for (;;) {
    const bool has_length = peer.received.size() >= sizeof(uint32_t);
    size_t wanted = sizeof(uint32_t);
    if (has_length) {
      uint32_t size = 0;
      std::memcpy(&size, peer.received.data(), sizeof(size));
      if (size > kMaxHandOffBytes) {
        diag::log("instance", "malformed hand-off refused");
        return PeerProgress::kDropped;
      }
      wanted += size;
    }
    if (has_length && peer.received.size() == wanted) return PeerProgress::kComplete;
    const size_t have = peer.received.size();
    peer.received.resize(wanted);
    const ssize_t n = ::recv(peer.fd.get(), peer.received.data() + have, wanted - have, 0);
    const int err = errno;
    peer.received.resize(have + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) continue;
    if (n < 0 && err == EINTR) continue;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) return PeerProgress::kWaiting;
    return PeerProgress::kDropped;  // ended or failed before its message was whole
  }
}

class UnixSingleInstance final : public SingleInstance {
 public:
  UnixSingleInstance(Fd lock, Fd listener, std::filesystem::path socket_path, SecondStartHandler handler)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        socket_path_(std::move(socket_path)),
        handler_(std::move(handler)) {}

  Result<void> start() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(ErrorCode::kIo, "pipe: " + errno_text(errno));
    stop_read_ = Fd(fds[0]);
    stop_write_ = Fd(fds[1]);
    thread_ = std::thread([this] {
      set_current_thread_name("vq-instance");
      listen_loop();
    });
    return ok();
  }

  ~UnixSingleInstance() override {
    if (stop_write_) {
      char c = 1;
      [[maybe_unused]] ssize_t n = ::write(stop_write_.get(), &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    ::unlink(socket_path_.c_str());
  }

 private:
  // Peers are read side by side, each within its own deadline, so one that connects and sends
  // nothing (or sends slowly) holds up no other; past kMaxPeers, new ones wait in the backlog until
  // a deadline frees a place.
  void listen_loop() {
    std::vector<Peer> peers;
    std::vector<pollfd> fds;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      std::erase_if(peers, [now](const Peer& p) { return p.deadline <= now; });
      int timeout_ms = -1;
      for (const Peer& p : peers) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count();
        timeout_ms = timeout_ms < 0 ? static_cast<int>(left) : std::min(timeout_ms, static_cast<int>(left));
      }
      fds.clear();
      fds.push_back({stop_read_.get(), POLLIN, 0});
      fds.push_back({peers.size() < kMaxPeers ? listener_.get() : -1, POLLIN, 0});
      for (const Peer& p : peers) fds.push_back({p.fd.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
        if (errno == EINTR) continue;
        diag::log("instance", "poll failed: {}", errno_text(errno));
        return;
      }
      if (fds[0].revents != 0) return;
      // Served peers are marked by an empty descriptor and removed after the pass.
      for (size_t i = 0; i < peers.size(); ++i) {
        if (fds[i + 2].revents == 0) continue;
        switch (read_available(peers[i])) {
          case PeerProgress::kWaiting:
            break;
          case PeerProgress::kComplete:
            serve(peers[i]);
            peers[i].fd.reset();
            break;
          case PeerProgress::kDropped:
            peers[i].fd.reset();
            break;
        }
      }
      std::erase_if(peers, [](const Peer& p) { return !p.fd; });
      if ((fds[1].revents & POLLIN) != 0) accept_peers(peers);
    }
  }

  void accept_peers(std::vector<Peer>& peers) {
    while (peers.size() < kMaxPeers) {
      Fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN: nobody else waits
      }
      if (!peer_is_us(fd.get())) {
        diag::log("instance", "hand-off from another user refused");
        continue;
      }
      peers.push_back({std::move(fd), std::chrono::steady_clock::now() + kPeerDeadline, {}});
    }
  }

  void serve(const Peer& peer) {
    auto start = decode_second_start(std::string_view(peer.received).substr(sizeof(uint32_t)));
    if (!start) {
      diag::log("instance", "malformed hand-off refused");
      return;
    }
    bool taken = false;
    try {
      taken = !handler_ || handler_(std::move(start).value());
    } catch (const std::exception& e) {
      diag::log("instance", "second start handler failed: {}", e.what());
      return;
    } catch (...) {
      diag::log("instance", "second start handler failed");
      return;
    }
    if (!taken) {
      diag::log("instance", "second start not taken: the program is ending");
      return;
    }
    // One byte into an empty socket buffer: a non-blocking send does not fall short.
    write_all(peer.fd.get(), &kAck, 1);
  }

  Fd lock_;
  Fd listener_;
  std::filesystem::path socket_path_;
  SecondStartHandler handler_;
  Fd stop_read_;
  Fd stop_write_;
  std::thread thread_;
};

Result<void> hand_off(const sockaddr_un& addr, const SecondStart& self) {
  std::string message = encode_second_start(self);
  if (message.size() > kMaxHandOffBytes) return unexpected(ErrorCode::kInvalidInput, "arguments too long");
  // Only kUnavailable failures (nobody answers, or the answer is no) are worth waiting out.
  Fd fd;
  int last_error = 0;
  // The first instance takes the lock just before it listens; give it that moment.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fd = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return unexpected(ErrorCode::kIo, "socket: " + errno_text(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) break;
    last_error = errno;
    fd.reset();
    if (last_error != ECONNREFUSED && last_error != ENOENT) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!fd) {
    return unexpected(ErrorCode::kUnavailable,
                      "another instance is running but does not answer: " + errno_text(last_error));
  }
  if (!peer_is_us(fd.get())) return unexpected(ErrorCode::kFailed, "instance socket of another user");
  set_timeouts(fd.get(), 5);
  auto size = static_cast<uint32_t>(message.size());
  char ack = 0;
  if (!write_all(fd.get(), &size, sizeof(size)) || !write_all(fd.get(), message.data(), message.size()) ||
      !read_all(fd.get(), &ack, 1) || ack != kAck) {
    return unexpected(ErrorCode::kUnavailable, "the running instance did not take the arguments");
  }
  return ok();
}

// Polls, since flock has no time limit of its own.
bool lock_within(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

std::string encode_second_start(const SecondStart& start) {
  std::string out = start.cwd;
  out.push_back('\0');
  for (const std::string& arg : start.args) {
    out += arg;
    out.push_back('\0');
  }
  return out;
}

Result<SecondStart> decode_second_start(std::string_view message) {
  if (message.empty() || message.back() != '\0')
    return unexpected(ErrorCode::kInvalidInput, "malformed hand-off");
  SecondStart start;
  bool first = true;
  size_t begin = 0;
  while (begin < message.size()) {
    size_t end = message.find('\0', begin);
    std::string part(message.substr(begin, end - begin));
    if (first) {
      start.cwd = std::move(part);
      first = false;
    } else {
      start.args.push_back(std::move(part));
    }
    begin = end + 1;
  }
  return start;
}

Result<std::filesystem::path> runtime_folder(std::string_view name) {
  auto runtime = runtime_dir();
  if (!runtime) return unexpected(ErrorCode::kUnavailable, "XDG_RUNTIME_DIR is not set");
  return *runtime / std::string(name);
}

Result<InstanceOutcome> acquire_single_instance(const std::filesystem::path& folder, SecondStart self,
                                                SecondStartHandler on_second_start) {
  VQ_TRY_VOID(make_private_folder(folder));
  VQ_TRY(sockaddr_un addr, socket_address(folder));
  std::filesystem::path lock_path = folder / kLockName;
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return unexpected(ErrorCode::kIo, "cannot open the instance lock: " + errno_text(errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK)
      return unexpected(ErrorCode::kIo, "cannot lock the instance lock: " + errno_text(errno));
    auto handed = hand_off(addr, self);
    if (handed) return InstanceOutcome(HandedOff{});
    if (handed.error().code != ErrorCode::kUnavailable || !lock_within(lock.get(), kFirstEndWait))
      return InstanceOutcome(HandOffFailed{handed.error().message});
  }
  // We hold the lock: any socket file left here belongs to an instance that has ended.
  ::unlink(addr.sun_path);
  // Non-blocking: the listener thread accepts until nobody else waits.
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return unexpected(ErrorCode::kIo, "socket: " + errno_text(errno));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    return unexpected(ErrorCode::kIo, "cannot listen for second starts: " + errno_text(errno));
  }
  auto instance = std::make_unique<UnixSingleInstance>(
      std::move(lock), std::move(listener), std::filesystem::path(addr.sun_path), std::move(on_second_start));
  VQ_TRY_VOID(instance->start());
  return InstanceOutcome(PrimaryInstance{std::move(instance)});
}

}  // namespace vq::platform
