// libcurl behind HttpClient. Each send() uses its own easy handle, so calls from several threads
// never share state; curl_global_init runs once before the first handle. Signals are off
// (CURLOPT_NOSIGNAL) because the program has many threads, and redirects are followed only when a
// request asks. Transparent decompression is never requested.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "vq/base/ascii.h"
#include "vq/base/diag.h"
#include "vq/core/http_client.h"

namespace vq {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurluDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using CurluPtr = std::unique_ptr<CURLU, CurluDeleter>;
using CurlString = std::unique_ptr<char, CurlFree>;

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* handle = nullptr;
  HttpResponse response;
  bool aborted_by_receiver = false;
  bool status_refused = false;
  bool stopped = false;
};

// At the end of a header set: whether the request refuses this status. Interim answers and
// redirects that will be followed are not the final status.
bool refuses_status(Transfer& t) {
  if (!t.request->accept_status) return false;
  long status = 0;
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return false;
  if (t.request->follow_redirects && status >= 300 && status < 400 && t.response.header("location"))
    return false;
  if (t.request->accept_status(static_cast<uint16_t>(std::min(status, 999L)))) return false;
  t.status_refused = true;
  return true;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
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

// libcurl calls it about once a second even while nothing arrives, so a stalled host still sees
// the stop.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  try {
    if (t->request->stop()) t->stopped = true;
  } catch (...) {
    t->stopped = true;
  }
  return t->stopped ? 1 : 0;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(HttpClientOptions options, HttpTransferOptions transfer)
      : options_(std::move(options)), transfer_(std::move(transfer)) {
    global_init_once();
  }

  Result<HttpResponse> send(const HttpRequest& request) override {
    CurlPtr curl(curl_easy_init());
    if (!curl) return unexpected(ErrorCode::kNetwork, "could not start an HTTP request");
    Transfer transfer;
    transfer.request = &request;
    transfer.handle = curl.get();

    SlistPtr headers;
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
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leaves https, except between the loopback fakes that tests run over http.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                     is_loopback_service_url(request.url) ? "http,https" : "https");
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
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    if (request.stop) {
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

    CURLcode rc = curl_easy_perform(h);
    if (transfer.stopped) return unexpected(ErrorCode::kCancelled, "transfer stopped");
    if (transfer.aborted_by_receiver) return unexpected(ErrorCode::kNetwork, "aborted by the receiver");
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.status_refused) {
      transfer.response.status = static_cast<uint16_t>(std::clamp(status, 0L, 999L));
      return std::move(transfer.response);
    }
    if (rc != CURLE_OK) {
      if (!request.keep_incomplete_body || status <= 0)
        return unexpected(ErrorCode::kNetwork, curl_easy_strerror(rc));
      transfer.response.body_complete = false;
    }
    transfer.response.status = static_cast<uint16_t>(std::clamp(status, 0L, 999L));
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
  global_init_once();
  CurluPtr u(curl_url());
  if (!u) return std::nullopt;
  std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return std::nullopt;
  parts.scheme = ascii::lower(CurlString(raw).get());
  raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return std::nullopt;
  parts.host = ascii::lower(CurlString(raw).get());
  raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_USER, &raw, 0) == CURLUE_OK) {
    CurlString user(raw);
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
