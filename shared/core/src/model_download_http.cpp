// libcurl behind ModelHttpClient. Traps: the header callback sees the heads of every response in a
// transfer (a 100 Continue, for one), so headers are reset at each status line and the status is
// read when the first body byte arrives; returning a short count from the write callback is how a
// handler stops the transfer (CURLE_WRITE_ERROR), and its own error is reported instead. libcurl's
// low-speed limit averages over its window, so it is not "no byte for 30 s": the progress callback,
// which libcurl calls on every turn of the transfer's loop even while nothing arrives, measures the
// wait itself and is where a cancel ends the transfer, since a host that drips or stalls may never
// call the others. The loop is ours (CurlDriver), so that a turn comes at least every 100 ms.
// Head bytes do not restart the wait: only the head's end and body bytes do.
#include "vq/core/model_download_http.h"

#include <curl/curl.h>

#include <mutex>

#include "vq/base/ascii.h"

namespace vq {

namespace {

struct CurlEasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;

// A multi handle driving one easy handle, which it lets go of before it is cleaned up.
class CurlDriver {
 public:
  explicit CurlDriver(CURL* easy) : easy_(easy), multi_(curl_multi_init()) {
    added_ = multi_ != nullptr && curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  CurlDriver(const CurlDriver&) = delete;
  CurlDriver& operator=(const CurlDriver&) = delete;
  ~CurlDriver() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  // Runs the transfer to its end. libcurl's own loop waits up to a second for the socket between
  // two calls of the progress callback; this one at most `wait`, so a cancel is seen that soon.
  CURLcode run(std::chrono::milliseconds wait) {
    if (!added_) return CURLE_FAILED_INIT;
    for (int running = 1; running;) {
      if (curl_multi_perform(multi_, &running) != CURLM_OK) return CURLE_FAILED_INIT;
      if (running && curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK)
        return CURLE_FAILED_INIT;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) return message->data.result;
    }
    return CURLE_FAILED_INIT;
  }

 private:
  CURL* easy_;
  CURLM* multi_;
  bool added_ = false;
};

bool global_init_ok() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

struct Transfer {
  CURL* curl;
  const ModelHttpClient::HeadHandler* on_head;
  const ModelHttpClient::ChunkHandler* on_chunk;
  const ModelHttpClient::StopCheck* stop;
  std::chrono::steady_clock::duration read_timeout;
  std::optional<std::string> content_range;
  bool head_delivered = false;
  std::optional<Error> handler_error;
  std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
  curl_off_t last_received = 0;
  bool stalled = false;
  bool stopped = false;

  Result<void> deliver_head() {
    head_delivered = true;
    ModelHttpClient::Head head;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    head.content_range = content_range;
    return (*on_head)(head);
  }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line == "\r\n" || line == "\n") {
    t->last_data = std::chrono::steady_clock::now();
  } else if (line.substr(0, 5) == "HTTP/") {
    t->content_range.reset();
  } else if (ascii::starts_with_ignoring_case(line, "content-range:")) {
    t->content_range = std::string(trim(line.substr(14)));
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * n;
  try {
    if (!t->head_delivered) {
      if (auto r = t->deliver_head(); !r) {
        t->handler_error = std::move(r).error();
        return 0;
      }
    }
    if (auto r = (*t->on_chunk)(std::string_view(data, length)); !r) {
      t->handler_error = std::move(r).error();
      return 0;
    }
  } catch (...) {
    // Nothing may unwind through libcurl's C frames.
    t->handler_error = Error(ErrorCode::kFailed, "download handler failed");
    return 0;
  }
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (*t->stop && (*t->stop)()) {
    t->stopped = true;
    return 1;  // CURLE_ABORTED_BY_CALLBACK
  }
  const auto now = std::chrono::steady_clock::now();
  if (received != t->last_received) {
    t->last_received = received;
    t->last_data = now;
    return 0;
  }
  if (now - t->last_data >= t->read_timeout) {
    t->stalled = true;
    return 1;  // CURLE_ABORTED_BY_CALLBACK
  }
  return 0;
}

class CurlModelHttpClient final : public ModelHttpClient {
 public:
  explicit CurlModelHttpClient(ModelHttpOptions options) : options_(std::move(options)) {}

  Result<void> get(const std::string& url, std::optional<uint64_t> range_from, const HeadHandler& on_head,
                   const ChunkHandler& on_chunk, const StopCheck& stop) override {
    CurlEasyPtr curl(curl_easy_init());
    if (!curl) return unexpected(ErrorCode::kNetwork, "http client unavailable");
    Transfer t{curl.get(),   &on_head, &on_chunk,   &stop, options_.read_timeout,
               std::nullopt, false,    std::nullopt};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    // At most read_timeout without a byte; see on_progress.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options_.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file->c_str());
    std::string range;
    if (range_from) {
      range = std::to_string(*range_from) + "-";
      curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());  // sends "Range: bytes=<n>-"
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    CURLcode rc = CurlDriver(c).run(std::chrono::milliseconds(100));
    if (t.handler_error) return unexpected(std::move(*t.handler_error));
    if (t.stopped) return unexpected(ErrorCode::kCancelled, "transfer stopped");
    if (t.stalled) {
      return unexpected(
          ErrorCode::kNetwork,
          "no data for " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t.read_timeout).count()) +
              " s");
    }
    if (rc != CURLE_OK) {
      return unexpected(ErrorCode::kNetwork, std::string(curl_easy_strerror(rc)) + " (curl " +
                                                 std::to_string(static_cast<int>(rc)) + ")");
    }
    if (!t.head_delivered) return t.deliver_head();
    return ok();
  }

 private:
  ModelHttpOptions options_;
};

}  // namespace

Result<std::unique_ptr<ModelHttpClient>> make_curl_model_http_client(ModelHttpOptions options) {
  if (!global_init_ok()) return unexpected(ErrorCode::kUnavailable, "http client unavailable");
  CurlEasyPtr probe(curl_easy_init());
  if (!probe) return unexpected(ErrorCode::kUnavailable, "http client unavailable");
  return std::unique_ptr<ModelHttpClient>(std::make_unique<CurlModelHttpClient>(std::move(options)));
}

}  // namespace vq
