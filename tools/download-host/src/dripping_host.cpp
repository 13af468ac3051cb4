/*
 * Accepts TLS connections on loopback, gives each its own thread, matches the requested path
 * against the registered prefixes, and then answers 404 or drips a response head that has no end.
 * start() prepares the certificate, the TLS context and the bound socket before it launches the
 * acceptor thread, so a failed start leaves no thread behind. One mutex guards the rules, the open
 * sockets, the thread list and the stop flag. The destructor depends on order: set the flag, shut
 * the sockets down, join the acceptor, then join the connection threads.
 */
#include "vq/tools/dripping_host.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "test_certificates.h"
#include "vq/base/unique_fd.h"

namespace vq::tools {

namespace {

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

struct Rule {
  DrippingHost::Drip how = DrippingHost::Drip::kLines;
  std::chrono::milliseconds interval{10'000};
};

// The path of "GET <path> HTTP/1.1", empty when the request line is not one.
std::string request_path(const std::string& head) {
  // The path starts at index 4, after "GET ". For "GET /a/b HTTP/1.1" the next space is at 8, so
  // substr(4, 4) gives "/a/b".
  if (head.rfind("GET ", 0) != 0) return {};
  const size_t end = head.find(' ', 4);
  return end == std::string::npos ? std::string() : head.substr(4, end - 4);
}

}  // namespace

// The threads use this object through a raw pointer, so it must outlive them; the destructor joins
// them all before impl_ is released.
struct DrippingHost::Impl {
  TestCertificates certs;
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
  UniqueFd listener;
  int port = 0;
  std::thread acceptor;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, Rule> rules;  // guarded by mutex
  std::set<int> open;                 // guarded by mutex: sockets being served
  // A finished thread stays here until the destructor joins it.
  std::vector<std::thread> served;    // guarded by mutex
  bool stopping = false;              // guarded by mutex

  void accept_loop() {
    for (;;) {
      pollfd p{listener.get(), POLLIN, 0};
      // Nothing wakes this poll when the host stops, so the 100 ms timeout bounds how long the
      // destructor waits for the acceptor.
      const int ready = poll(&p, 1, 100);
      // Held from the stop check until the socket and its thread are registered. Once the
      // destructor has set the flag, no new socket can slip past its shutdown loop.
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (ready <= 0) continue;
      const int fd = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      open.insert(fd);
      served.emplace_back([this, fd] { serve(UniqueFd(fd)); });
    }
  }

  // Waits one interval; false when the host stops meanwhile.
  bool pause(std::chrono::milliseconds interval) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value: false after a full interval, so pause() gives true,
    // and true as soon as stopping is set, so it gives false.
    return !changed.wait_for(lock, interval, [this] { return stopping; });
  }

  void serve(UniqueFd fd) {
    // A client that hangs up makes the next write fail with EPIPE instead of ending the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask applies to this thread alone; the rest of the process keeps its own SIGPIPE
    // handling.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // Bounds the handshake and the request read, so a client that says nothing cannot hold a thread.
    const timeval limit{5, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // A client that stops reading fills the socket buffer; the write then fails after 5 s and the
    // drip ends.
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    talk(fd.get());
    const timespec now{0, 0};
    sigtimedwait(&pipe, nullptr, &now);  // drops a SIGPIPE left pending by a failed write
    std::lock_guard lock(mutex);
    // Runs before the descriptor is closed, which happens when the parameter is destroyed. In the
    // other order the number could be reused for a new connection, and this would erase that one's
    // entry.
    open.erase(fd.get());
  }

  void talk(int fd) {
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) return;
    std::string head;
    char buffer[4096];
    // Reading stops at the blank line or once 64 KiB have arrived; in the second case the part
    // read so far is answered.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65'536) {
      const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
      if (n <= 0) return;
      head.append(buffer, static_cast<size_t>(n));
    }
    // False means the client left, the send timed out or the destructor shut the socket down; the
    // drip loop ends on any of them.
    const auto send = [&](std::string_view bytes) {
      return SSL_write(ssl.get(), bytes.data(), static_cast<int>(bytes.size())) ==
             static_cast<int>(bytes.size());
    };
    const std::string path = request_path(head);
    // A copy, because the drip must run without the mutex: pause() locks it too. A later drip()
    // call therefore leaves this response unchanged.
    std::optional<Rule> rule;
    {
      std::lock_guard lock(mutex);
      for (const auto& [prefix, r] : rules) {
        // The last match wins. The map sorts a prefix before its extensions, so the longest one is
        // used: with "/a/" and "/a/b" registered, "/a/bc" gets the rule of "/a/b".
        if (!path.empty() && path.rfind(prefix, 0) == 0) rule = r;
      }
    }
    if (!rule) {
      send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      SSL_shutdown(ssl.get());
      return;
    }
    std::string piece = "HTTP/1.1 200 OK\r\n";
    for (uint64_t line = 1;; ++line) {
      if (rule->how == Drip::kLines) {
        if (!send(piece) || !pause(rule->interval)) return;
      } else {
        // The 17 bytes of the status line take about 1.7 s at an interval of 100 ms.
        for (char c : piece) {
          if (!send(std::string_view(&c, 1)) || !pause(rule->interval)) return;
        }
      }
      piece = "X-Wait: " + std::to_string(line) + "\r\n";
    }
  }
};

DrippingHost::DrippingHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DrippingHost::~DrippingHost() {
  std::vector<std::thread> served;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // Wakes the reads and writes in flight; each thread closes its own socket.
    for (int fd : impl_->open) shutdown(fd, SHUT_RDWR);
  }
  impl_->changed.notify_all();
  // Must come before the list is taken, since the acceptor may still be adding a thread to it.
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->mutex);
    served.swap(impl_->served);
  }
  // Joined without the mutex, because each thread needs it to remove its socket from the open set.
  for (auto& t : served) t.join();
}

Result<std::unique_ptr<DrippingHost>> DrippingHost::start(const std::filesystem::path& ca_pem_path) {
  auto impl = std::make_unique<Impl>();
  VQ_TRY(impl->certs, make_test_certificates());
  {
    std::ofstream out(ca_pem_path, std::ios::binary | std::ios::trunc);
    out << impl->certs.ca_pem;
    if (!out) return unexpected("could not write the test CA to " + ca_pem_path.string());
  }
  impl->ctx.reset(SSL_CTX_new(TLS_server_method()));
  if (!impl->ctx || SSL_CTX_use_certificate(impl->ctx.get(), impl->certs.server_cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(impl->ctx.get(), impl->certs.server_key.get()) != 1) {
    return unexpected("the test TLS server could not start");
  }
  impl->listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The port stays 0, so the system picks a free one; getsockname then writes it back into this
  // address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!impl->listener.valid() ||
      bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(impl->listener.get(), 16) != 0 ||
      getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return unexpected("the test TLS server could not bind 127.0.0.1");
  }
  impl->port = ntohs(address.sin_port);
  // Stays valid when the unique_ptr is moved into the host below, since the Impl itself does not
  // move.
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<DrippingHost>(new DrippingHost(std::move(impl)));
}

std::string DrippingHost::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }

void DrippingHost::drip(const std::string& prefix, Drip how, std::chrono::milliseconds interval) {
  std::lock_guard lock(impl_->mutex);
  // Replaces an earlier rule for the same prefix.
  impl_->rules[prefix] = Rule{how, interval};
}

size_t DrippingHost::open_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open.size();
}

}  // namespace vq::tools
