// libcurl behind HttpClient. Each send() uses its own easy handle on a multi handle of its own, so
// calls from several threads never share state; libcurl is initialised once, before the first
// handle (curl_handles.h). Signals are off (CURLOPT_NOSIGNAL) because the program has many threads,
// and redirects are followed only when a request asks. Transparent decompression is never
// requested.
// Traps: the header callback sees the heads of every response in a transfer (a 100 Continue, a
// followed redirect), so headers are reset at each status line. Returning a short count from the
// write or header callback is how a receiver stops the transfer (CURLE_WRITE_ERROR), and its own
// outcome is reported instead. libcurl's low-speed limit averages over its window, so it is not
// "no byte for N s": for the stall limit the progress callback, which libcurl calls on every turn
// of the transfer's loop even while nothing arrives, measures the wait itself; it is also where a
// stop ends the transfer, since a host that drips or stalls may never call the others. The loop is
// ours (CurlDriver), so that a turn comes at least every 100 ms where libcurl's own waits up to a
// second. Head bytes do not restart the stall wait: only the head's end and body bytes do.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "curl_handles.h"
#include "vq/base/ascii.h"
#include "vq/base/diag.h"
#include "vq/core/http_client.h"

namespace vq {
namespace {

using detail::CurlEasyPtr;
using detail::CurlMultiPtr;
using detail::CurlSlistPtr;
using detail::CurlStringPtr;
using detail::CurlUrlPtr;

// The longest wait for the socket between two turns of a transfer: how soon a stop is seen.
constexpr std::chrono::milliseconds kTurnWait{100};

// A multi handle driving one easy handle, which it lets go of before it is cleaned up.
class CurlDriver {
 public:
  explicit CurlDriver(CURL* easy) : easy_(easy), multi_(curl_multi_init()) {
    added_ = multi_ && curl_multi_add_handle(multi_.get(), easy_) == CURLM_OK;
  }
  CurlDriver(const CurlDriver&) = delete;
  CurlDriver& operator=(const CurlDriver&) = delete;
  ~CurlDriver() {
    if (added_) curl_multi_remove_handle(multi_.get(), easy_);
  }

  // Runs the transfer to its end, waiting at most `wait` for the socket between two turns.
  CURLcode run(std::chrono::milliseconds wait) {
    if (!added_) return CURLE_FAILED_INIT;
    for (int running = 1; running;) {
      if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) return CURLE_FAILED_INIT;
      if (running &&
          curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK)
        return CURLE_FAILED_INIT;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) return message->data.result;
    }
    return CURLE_FAILED_INIT;
  }

 private:
  CURL* easy_;
  CurlMultiPtr multi_;
  bool added_ = false;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

uint16_t response_status(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<uint16_t>(std::clamp(status, 0L, 999L));
}

struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* handle = nullptr;
  std::chrono::steady_clock::duration stall_timeout{};  // zero: no stall limit
  HttpResponse response;
  bool head_delivered = false;
  bool aborted_by_receiver = false;
  bool status_refused = false;
  bool stopped = false;
  bool stalled = false;
  std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
  curl_off_t last_received = 0;
};

// At the end of a header set: whether the request refuses this status. Interim answers and
// redirects that will be followed are not the final status.
bool refuses_status(Transfer& t) {
  if (!t.request->accept_status) return false;
  const uint16_t status = response_status(t.handle);
  if (status < 200) return false;
  if (t.request->follow_redirects && status >= 300 && status < 400 && t.response.header("location"))
    return false;
  if (t.request->accept_status(status)) return false;
  t.status_refused = true;
  return true;
}

// The final head to the request's on_head, once; false when the receiver refused it.
bool deliver_head(Transfer& t) {
  t.head_delivered = true;
  if (!t.request->on_head) return true;
  t.response.status = response_status(t.handle);
  try {
    if (t.request->on_head(t.response)) return true;
  } catch (...) {
    // An exception must not cross libcurl's C frames.
  }
  t.aborted_by_receiver = true;
  return false;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (!t->head_delivered && !deliver_head(*t)) return 0;
  try {
    if (t->request->on_body) {
      if (!t->request->on_body(std::string_view(data, len))) {
        t->aborted_by_receiver = true;
        return 0;
      }
    } else {
      t->response.body.append(data, len);
    }
  } catch (...) {
    // An exception must not cross libcurl's C frames.
    t->aborted_by_receiver = true;
    return 0;
  }
  return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  // A new status line (after a 100 Continue or a followed redirect) starts a new header set.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    t->last_data = std::chrono::steady_clock::now();
    try {
      if (refuses_status(*t)) return 0;
    } catch (...) {
      t->aborted_by_receiver = true;
      return 0;
    }
    return len;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->response.headers.emplace_back(ascii::lower(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
  }
  return len;
}

// Called on every turn, bytes or none, so a host that stalls or drips still sees the stop and the
// stall limit. `received` counts body bytes only.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->stop) {
    try {
      if (t->request->stop()) t->stopped = true;
    } catch (...) {
      t->stopped = true;
    }
    if (t->stopped) return 1;  // CURLE_ABORTED_BY_CALLBACK
  }
  if (t->stall_timeout == std::chrono::steady_clock::duration::zero()) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (received != t->last_received) {
    t->last_received = received;
    t->last_data = now;
    return 0;
  }
  if (now - t->last_data >= t->stall_timeout) {
    t->stalled = true;
    return 1;  // CURLE_ABORTED_BY_CALLBACK
  }
  return 0;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(HttpClientOptions options, HttpTransferOptions transfer)
      : options_(std::move(options)), transfer_(std::move(transfer)) {
    (void)detail::curl_global_ready();
  }

  Result<HttpResponse> send(const HttpRequest& request) override {
    CurlEasyPtr curl(detail::curl_global_ready() ? curl_easy_init() : nullptr);
    if (!curl) return unexpected(ErrorCode::kNetwork, "could not start an HTTP request");
    Transfer transfer;
    transfer.request = &request;
    transfer.handle = curl.get();
    transfer.stall_timeout = transfer_.stall_timeout;

    CurlSlistPtr headers;
    for (const auto& [name, value] : request.headers) {
      std::string line = name + ": " + value;
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (next == nullptr) return unexpected(ErrorCode::kNetwork, "out of memory");
      (void)headers.release();
      headers.reset(next);
    }
    // libcurl adds "Expect: 100-continue" to larger bodies; the services answer without it.
    {
      curl_slist* next = curl_slist_append(headers.get(), "Expect:");
      if (next != nullptr) {
        (void)headers.release();
        headers.reset(next);
      }
    }

    auto timeout = request.timeout.count() > 0 ? request.timeout : options_.timeout;
    auto connect_timeout =
        request.connect_timeout.count() > 0 ? request.connect_timeout : options_.connect_timeout;

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, transfer_.https_only ? "https" : "http,https");
    // A redirect never leaves https, except between the loopback fakes that tests run over http.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                     !transfer_.https_only && is_loopback_service_url(request.url) ? "http,https" : "https");
    // Loopback traffic never goes through a proxy named in the environment.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    if (transfer_.read_timeout.count() > 0) {
      // No byte for the whole period counts as a stalled read.
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(std::max<int64_t>(1, transfer_.read_timeout.count() / 1000)));
    }
    if (transfer_.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, transfer_.ca_file->c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (!options_.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    std::string range;
    if (request.range_from) {
      range = std::to_string(*request.range_from) + "-";
      curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());  // sends "Range: bytes=<n>-"
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    if (request.stop || transfer.stall_timeout != std::chrono::steady_clock::duration::zero()) {
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    }

    if (request.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }

    CURLcode rc = CurlDriver(h).run(kTurnWait);
    if (transfer.stopped) return unexpected(ErrorCode::kCancelled, "transfer stopped");
    if (transfer.aborted_by_receiver) return unexpected(ErrorCode::kNetwork, "aborted by the receiver");
    if (transfer.stalled) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(transfer.stall_timeout).count();
      return unexpected(ErrorCode::kNetwork, "no data for " + std::to_string(seconds) + " s");
    }
    const uint16_t status = response_status(h);
    if (transfer.status_refused) {
      transfer.response.status = status;
      return std::move(transfer.response);
    }
    if (rc != CURLE_OK) {
      if (!request.keep_incomplete_body || status == 0)
        return unexpected(ErrorCode::kNetwork, curl_easy_strerror(rc));
      transfer.response.body_complete = false;
    }
    transfer.response.status = status;
    if (rc == CURLE_OK && !transfer.head_delivered && !deliver_head(transfer))
      return unexpected(ErrorCode::kNetwork, "aborted by the receiver");
    return std::move(transfer.response);
  }

 private:
  HttpClientOptions options_;
  HttpTransferOptions transfer_;
};

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 in dotted form.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

std::unique_ptr<HttpClient> make_curl_http_client(HttpClientOptions options) {
  return std::make_unique<CurlHttpClient>(std::move(options), HttpTransferOptions{});
}

std::unique_ptr<HttpClient> make_curl_http_client(HttpClientOptions options, HttpTransferOptions transfer) {
  return std::make_unique<CurlHttpClient>(std::move(options), std::move(transfer));
}

Result<void> check_curl_available() {
  CurlEasyPtr probe(detail::curl_global_ready() ? curl_easy_init() : nullptr);
  if (!probe) return unexpected(ErrorCode::kUnavailable, "http client unavailable");
  return ok();
}

namespace {

class StoppableHttpClient final : public HttpClient {
 public:
  StoppableHttpClient(std::unique_ptr<HttpClient> client, std::shared_ptr<const std::atomic<bool>> stopped)
      : client_(std::move(client)), stopped_(std::move(stopped)) {}
  Result<HttpResponse> send(const HttpRequest& request) override {
    if (stopped_->load()) return unexpected(ErrorCode::kCancelled, "transfer stopped");
    HttpRequest stoppable = request;
    stoppable.stop = [stopped = stopped_, own = request.stop] { return stopped->load() || (own && own()); };
    return client_->send(stoppable);
  }

 private:
  const std::unique_ptr<HttpClient> client_;
  const std::shared_ptr<const std::atomic<bool>> stopped_;
};

}  // namespace

std::unique_ptr<HttpClient> make_stoppable_http_client(std::unique_ptr<HttpClient> client,
                                                       std::shared_ptr<const std::atomic<bool>> stopped) {
  return std::make_unique<StoppableHttpClient>(std::move(client), std::move(stopped));
}

CappedBody read_body_capped(HttpClient& client, HttpRequest request, size_t cap) {
  CappedBody out;
  bool over = false;
  // Kept from the headers, so a body given up on still tells its status.
  uint16_t status = 0;
  request.accept_status = [&status, accept = std::move(request.accept_status)](uint16_t final_status) {
    status = final_status;
    return !accept || accept(final_status);
  };
  request.on_body = [&](std::string_view chunk) {
    if (out.bytes.size() + chunk.size() > cap) {
      over = true;
      out.bytes = {};
      return false;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(chunk.data());
    out.bytes.insert(out.bytes.end(), data, data + chunk.size());
    return true;
  };
  auto reply = client.send(request);
  out.status = reply ? reply->status : status;
  if (over) {
    out.outcome = BodyOutcome::kOverCap;
    return out;
  }
  if (!reply || !reply->body_complete) {
    out.bytes = {};
    out.outcome = BodyOutcome::kReadError;
    out.failure = reply ? "reply body cut off" : reply.error().message;
    return out;
  }
  out.outcome = BodyOutcome::kBytes;
  return out;
}

namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
  bool has_user = false;
};

std::optional<UrlParts> url_parts(std::string_view url) {
  // libcurl wants its initialisation before any other call; the parser itself works without it.
  (void)detail::curl_global_ready();
  CurlUrlPtr u(curl_url());
  if (!u) return std::nullopt;
  std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return std::nullopt;
  parts.scheme = ascii::lower(CurlStringPtr(raw).get());
  raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return std::nullopt;
  parts.host = ascii::lower(CurlStringPtr(raw).get());
  raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_USER, &raw, 0) == CURLUE_OK) {
    CurlStringPtr user(raw);
    parts.has_user = true;
  }
  return parts;
}

}  // namespace

bool is_loopback_service_url(std::string_view url) {
  auto parts = url_parts(url);
  return parts && !parts->has_user && (parts->scheme == "http" || parts->scheme == "https") &&
         is_loopback_host(parts->host);
}

Result<void> check_service_url(std::string_view url) {
  auto parts = url_parts(url);
  if (parts && !parts->has_user &&
      (parts->scheme == "https" || (parts->scheme == "http" && is_loopback_host(parts->host))))
    return ok();
  return unexpected(ErrorCode::kInvalidInput, "insecure service address: " + std::string(url));
}

std::string form_urlencode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (ascii::is_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '*') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (ascii::is_digit(c)) return c - '0';
  c = ascii::lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> loopback_override(const char* name, bool https_only, std::string_view area) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  if (is_loopback_service_url(value) && (!https_only || std::string_view(value).starts_with("https://")))
    return std::string(value);
  diag::log(area, "ignoring {}: only {}a loopback address may replace the built-in one", name,
            https_only ? "https on " : "");
  return std::nullopt;
}

}  // namespace vq
