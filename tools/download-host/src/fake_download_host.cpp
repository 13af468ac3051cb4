/*
 * Serves in-memory files over HTTPS and bends the responses according to a rule kept for each
 * path. The setters change rules under the mutex; handle() copies the rule when a request arrives,
 * uses up its one-shot settings and installs a content provider that applies the limits block by
 * block while the body is sent. Settings changed later do not reach a response already under way,
 * apart from release() and the stop flag, which wake waiting providers through the condition
 * variable. The destructor has to wake those providers before it stops the server, or their
 * threads would never finish.
 */
#include "vq/tools/fake_download_host.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "test_certificates.h"

namespace vq::tools {

namespace {

// The most one provider call sends, and so the step at which throttling and the byte limits are
// checked again.
constexpr size_t kSendBlock = 64 * 1024;

// A setter creates the rule if the path has none, so a path that was given a setting but no
// content is served as an empty file, not a 404. The content pointer is never null.
struct FileRule {
  // Shared with the responses in flight, so a large file is not copied for every request.
  std::shared_ptr<const std::string> content = std::make_shared<const std::string>();
  bool ignore_ranges = false;
  bool corrupt = false;
  bool extra_byte = false;
  std::string wrong_content_range;
  // This and hold_once are cleared by the next request for the path; the other settings stay until
  // changed.
  std::optional<uint64_t> cut_off_once;
  std::optional<uint64_t> hold_once;
  std::optional<uint64_t> stall_after;
  int status = 0;
};

}  // namespace

struct FakeDownloadHost::Impl {
  TestCertificates certs;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  // Lets the destructor stop waiting for the server to run when listening has already ended, for
  // example because it failed.
  std::atomic<bool> listen_returned{false};
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, FileRule> files;  // guarded by mutex
  std::vector<Request> requests;          // guarded by mutex
  // This and released are shared by all paths, so the host handles one hold at a time.
  bool held = false;                      // guarded by mutex
  bool released = false;                  // guarded by mutex
  bool stopping = false;                  // guarded by mutex
  uint64_t bytes_per_second = 0;          // guarded by mutex

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<const std::string> body;
    bool ignore_ranges = false;
    std::string wrong_content_range;
    std::optional<uint64_t> cut_off, hold, stall;
    uint64_t rate = 0;
    int status = 0;
    {
      std::lock_guard lock(mutex);
      // Recorded before the lookup, so requests answered with 404 are listed too.
      requests.push_back({req.path, req.get_header_value("Range")});
      auto it = files.find(req.path);
      if (it == files.end()) {
        res.status = 404;
        return;
      }
      FileRule& rule = it->second;
      body = rule.content;
      if ((rule.corrupt && !body->empty()) || rule.extra_byte) {
        // A private copy, so the stored file stays intact and corrupt(path, false) restores it.
        // The local name hides the condition variable. With both settings on, "abcd" becomes
        // "ab9d!": the byte at index 2 is flipped first, then the extra one is added.
        auto changed = std::make_shared<std::string>(*body);
        if (rule.corrupt && !changed->empty())
          (*changed)[changed->size() / 2] = static_cast<char>((*changed)[changed->size() / 2] ^ 0x5A);
        if (rule.extra_byte) changed->push_back('!');
        body = std::move(changed);
      }
      ignore_ranges = rule.ignore_ranges;
      wrong_content_range = rule.wrong_content_range;
      // Used up on arrival, even if the response turns out too short to reach the limit; a retry
      // by the client then goes through normally.
      cut_off = std::exchange(rule.cut_off_once, std::nullopt);
      hold = std::exchange(rule.hold_once, std::nullopt);
      stall = rule.stall_after;
      rate = bytes_per_second;
      status = rule.status;
    }
    // httplib answers a range request with 206 and Content-Range over this full-length provider.
    // It decides from the parsed ranges, not the status, so a host that ignores ranges drops them.
    const bool ranged = !req.ranges.empty();
    if (ignore_ranges || (ranged && !wrong_content_range.empty())) {
      const_cast<httplib::Request&>(req).ranges.clear();
      res.status = 200;
    }
    // Comes after the 200 above and overrides it, so a misstated range wins over ignore_ranges.
    if (ranged && !wrong_content_range.empty()) {
      res.status = 206;
      res.set_header("Content-Range", wrong_content_range);
    }
    // Last, so a forced status replaces the 200 or 206 chosen above while the body stays the same.
    if (status != 0) res.status = status;
    auto shared_body = std::move(body);
    // Counts the body bytes of this response, not the position in the file. For a range starting
    // at 1000, a cut after 500 bytes ends with file byte 1499. It is shared because the provider
    // keeps the count from one call to the next.
    auto sent = std::make_shared<uint64_t>(0);
    res.set_content_provider(shared_body->size(), "application/octet-stream",
                             [this, shared_body, sent, cut_off, hold, stall, rate](
                                 size_t offset, size_t length, httplib::DataSink& sink) {
                               // The limits below can only shrink this, so a block ends exactly on
                               // the nearest one.
                               size_t n = std::min(length, kSendBlock);
                               if (stall) {
                                 if (*sent >= *stall) {
                                   std::unique_lock lock(mutex);
                                   // Waits for the destructor, not for release(), which wakes this
                                   // thread but does not satisfy the condition.
                                   changed.wait(lock, [this] { return stopping; });
                                   return false;
                                 }
                                 // With a stall after 100,000 bytes the blocks are 65,536 and
                                 // 34,464 bytes, and the next call waits.
                                 n = static_cast<size_t>(std::min<uint64_t>(n, *stall - *sent));
                               }
                               // At 1,048,576 bytes a second, a full block of 65,536 bytes waits
                               // 62,500 microseconds.
                               if (rate > 0)
                                 std::this_thread::sleep_for(std::chrono::microseconds(n * 1'000'000 / rate));
                               if (cut_off) {
                                 if (*sent >= *cut_off) return false;  // drops the connection mid-body
                                 n = static_cast<size_t>(std::min<uint64_t>(n, *cut_off - *sent));
                               }
                               // Once released, the block keeps its full size and the rest of the
                               // body flows. A limit of 0 holds the response before its first body
                               // byte.
                               if (hold && *sent >= *hold) {
                                 std::unique_lock lock(mutex);
                                 // If release() was called before this point was reached, the
                                 // response passes without stopping.
                                 if (!released) {
                                   held = true;
                                   changed.notify_all();
                                   changed.wait(lock, [this] { return released; });
                                 }
                               } else if (hold) {
                                 n = static_cast<size_t>(std::min<uint64_t>(n, *hold - *sent));
                               }
                               if (!sink.write(shared_body->data() + offset, n)) return false;
                               *sent += n;
                               return true;
                             });
  }
};

FakeDownloadHost::FakeDownloadHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FakeDownloadHost::~FakeDownloadHost() {
  // Ends a held response; the stop flag below ends the stalled ones.
  release();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  // stop() does nothing until the accept loop has marked the server running, so a host stopped
  // right after it started would otherwise listen for ever.
  while (!impl_->server->is_running() && !impl_->listen_returned) std::this_thread::yield();
  impl_->server->stop();
  // The thread works on the Impl, so it must end before impl_ is released.
  if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<FakeDownloadHost>> FakeDownloadHost::start(const std::filesystem::path& ca_pem_path) {
  auto impl = std::make_unique<Impl>();
  VQ_TRY(impl->certs, make_test_certificates());
  {
    std::ofstream out(ca_pem_path, std::ios::binary | std::ios::trunc);
    out << impl->certs.ca_pem;
    if (!out) return unexpected("could not write the test CA to " + ca_pem_path.string());
  }
  impl->server =
      std::make_unique<httplib::SSLServer>(impl->certs.server_cert.get(), impl->certs.server_key.get());
  if (!impl->server->is_valid()) return unexpected("the test TLS server could not start");
  // Without it large bodies crawl on loopback (small TLS records wait for delayed ACKs).
  impl->server->set_tcp_nodelay(true);
  // httplib drops a response whose reader pauses for 5 s; a loaded machine (or a sanitizer build
  // copying a 256 MiB body) can pause that long, and the client would see a cut-off download.
  impl->server->set_write_timeout(std::chrono::seconds(60));
  Impl* raw = impl.get();
  // One route takes every GET and handle() does the lookup, so files can be registered while the
  // server runs.
  impl->server->Get(".*",
                    [raw](const httplib::Request& req, httplib::Response& res) { raw->handle(req, res); });
  impl->port = impl->server->bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) return unexpected("the test TLS server could not bind 127.0.0.1");
  // The socket listens from here on; connections queue until the accept loop runs.
  impl->thread = std::thread([raw] {
    raw->server->listen_after_bind();
    raw->listen_returned = true;
  });
  return std::unique_ptr<FakeDownloadHost>(new FakeDownloadHost(std::move(impl)));
}

std::string FakeDownloadHost::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }

void FakeDownloadHost::serve(const std::string& path, std::string content) {
  std::lock_guard lock(impl_->mutex);
  // Swaps the pointer and leaves the path's other settings alone; responses in flight keep the old
  // content.
  impl_->files[path].content = std::make_shared<const std::string>(std::move(content));
}

void FakeDownloadHost::ignore_ranges(const std::string& path, bool ignore) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[path].ignore_ranges = ignore;
}

void FakeDownloadHost::misstate_content_range(const std::string& path, std::string content_range) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[path].wrong_content_range = std::move(content_range);
}

void FakeDownloadHost::corrupt(const std::string& path, bool corrupt) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[path].corrupt = corrupt;
}

void FakeDownloadHost::answer_status(const std::string& path, int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[path].status = status;
}

void FakeDownloadHost::append_extra_byte(const std::string& path, bool extra) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[path].extra_byte = extra;
}

void FakeDownloadHost::cut_off_once(const std::string& path, uint64_t n_bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[path].cut_off_once = n_bytes;
}

void FakeDownloadHost::hold_once(const std::string& path, uint64_t n_bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[path].hold_once = n_bytes;
  // Both flags are reset so that an earlier hold neither satisfies wait_until_held() nor lets the
  // new one through. Call this before the client sends the request.
  impl_->held = false;
  impl_->released = false;
}

bool FakeDownloadHost::wait_until_held() {
  std::unique_lock lock(impl_->mutex);
  // The flag stays set after release(), so another call returns true at once until hold_once()
  // resets it.
  return impl_->changed.wait_for(lock, std::chrono::seconds(60), [this] { return impl_->held; });
}

void FakeDownloadHost::release() {
  std::lock_guard lock(impl_->mutex);
  // Stays true until the next hold_once(), so the order of release() and the held response does
  // not matter.
  impl_->released = true;
  impl_->changed.notify_all();
}

std::vector<FakeDownloadHost::Request> FakeDownloadHost::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy made under the lock, since server threads may be adding requests.
  return impl_->requests;
}

void FakeDownloadHost::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

void FakeDownloadHost::stall_after(const std::string& path, uint64_t n_bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[path].stall_after = n_bytes;
}

void FakeDownloadHost::throttle(uint64_t bytes_per_second) {
  std::lock_guard lock(impl_->mutex);
  // Read once per request, so responses already being sent keep their old rate.
  impl_->bytes_per_second = bytes_per_second;
}

}  // namespace vq::tools
