#pragma once
// HttpClient: one blocking HTTP request at a time per call, over libcurl. Shared by every component
// that talks to a remote service (account service, downloads, analytics) so that time-outs,
// redirects and the loopback rule are the same everywhere. Redirects are off unless a request asks
// for them. A client may be called from several threads at once; each call uses its own handle.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vq/base/result.h"

namespace vq {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  uint16_t status = 0;
  HttpHeaders headers;        // names in lower case, in the order received
  std::string body;           // empty when the request streamed its body
  bool body_complete = true;  // false only for requests with keep_incomplete_body

  // The first header with this lower-case name.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  // Whole request, from the start to the end of the reply body; zero keeps the client's default.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds connect_timeout{0};
  bool follow_redirects = false;
  // When set, asks for the body from this byte on ("Range: bytes=<n>-"); the host may still answer
  // 200 with all of it.
  std::optional<uint64_t> range_from;
  // When set, called once with the final reply's status and headers (no body) right before its
  // first body byte, or at the end of a complete reply that has none; returning false aborts the
  // transfer (the request then fails with "aborted by the receiver").
  std::function<bool(const HttpResponse& head)> on_head;
  // When set, the reply body is handed over piece by piece instead of being collected; returning
  // false aborts the transfer (the request then fails with "aborted by the receiver").
  std::function<bool(std::string_view chunk)> on_body;
  // When set, a reply whose status arrived but whose body could not be read in full (cut off,
  // timed out) is a value with body_complete false instead of a failure, so the caller can apply
  // its own rule to that status.
  bool keep_incomplete_body = false;
  // When set, a final status it refuses ends the transfer at the headers: the body is never read,
  // and the reply is a value with that status and an empty body.
  std::function<bool(uint16_t status)> accept_status;
  // When set, asked at least every 100 ms while the transfer runs, bytes or none: true ends it
  // whatever the host sends, and the request fails with ErrorCode::kCancelled.
  std::function<bool()> stop;
};

struct HttpClientOptions {
  std::string user_agent;
  std::chrono::milliseconds timeout{20'000};
  // Zero: no connect limit of its own, only the total time-out.
  std::chrono::milliseconds connect_timeout{10'000};
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // A reply of any status is a value; a failure means no usable reply arrived (connection, TLS,
  // time-out, cut-off body) and carries ErrorCode::kNetwork with libcurl's text.
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

std::unique_ptr<HttpClient> make_curl_http_client(HttpClientOptions options);

// Settings few clients need, kept apart so the common options stay three fields.
struct HttpTransferOptions {
  // Longest wait for data while a reply arrives, in whole seconds, as libcurl's low-speed limit
  // judges it (under a byte a second over that long); zero for none.
  std::chrono::milliseconds read_timeout{0};
  // Certificate authorities to trust instead of the system's (a test CA); none for the system's.
  std::optional<std::filesystem::path> ca_file;
  // Longest wait for the end of the head or for the next body byte, measured on every turn of the
  // transfer; head bytes do not restart it, so a head that drips still ends. Zero for none; a
  // transfer it ends fails with ErrorCode::kNetwork "no data for {seconds} s".
  std::chrono::milliseconds stall_timeout{0};
  // Requests and redirects only over https, loopback hosts included.
  bool https_only = false;
};
std::unique_ptr<HttpClient> make_curl_http_client(HttpClientOptions options, HttpTransferOptions transfer);

// Whether libcurl initialised for the process and can start a request. Fails with
// ErrorCode::kUnavailable "http client unavailable"; a curl client's sends then fail.
Result<void> check_curl_available();

// `client` with every request ended once `stopped` is set: one sent from then on fails at once and
// one under way within about a second, both with ErrorCode::kCancelled. The exit cuts a service's
// requests this way where what they would bring can wait for the next start.
std::unique_ptr<HttpClient> make_stoppable_http_client(std::unique_ptr<HttpClient> client,
                                                       std::shared_ptr<const std::atomic<bool>> stopped);

// A service base URL is usable when it is https, or http to a loopback host (127.0.0.0/8, ::1,
// "localhost"), has a host and no user information. Fails with "insecure service address: {url}".
Result<void> check_service_url(std::string_view url);

// True for an http or https URL whose host is a loopback address.
bool is_loopback_service_url(std::string_view url);

// The address in the environment variable `name` that replaces a built-in service address, for
// local runs and tests: only a loopback one (and only https when `https_only`). Unset or empty
// gives none; any other value is ignored with a line in the `area`'s log.
std::optional<std::string> loopback_override(const char* name, bool https_only, std::string_view area);

// Form-urlencoding of one query value ("application/x-www-form-urlencoded": space becomes "+").
std::string form_urlencode(std::string_view value);

enum class BodyOutcome { kBytes, kOverCap, kReadError };

struct CappedBody {
  BodyOutcome outcome = BodyOutcome::kReadError;
  uint16_t status = 0;  // the reply's status once its headers arrived, whatever the outcome; else 0
  std::vector<uint8_t> bytes;
  std::string failure;  // the client's text for kReadError
};

// Sends `request` and reads the reply body into one growing buffer; before each chunk is appended
// the buffer's length plus the chunk's is compared with `cap`, and a sum above it drops both and
// ends the read. A failed read drops the buffer (with `request.keep_incomplete_body`, a body cut off
// after its status is kReadError too, its status kept). A status refused by `request.accept_status`
// gives kBytes with that status and no bytes, the body unread.
CappedBody read_body_capped(HttpClient& client, HttpRequest request, size_t cap);

// Percent-decoding: a valid "%XX" is its byte and anything else stays as it is; with
// `plus_is_space` (form-urlencoded text) a "+" is a space.
std::string percent_decode(std::string_view text, bool plus_is_space);

}  // namespace vq
