#pragma once
// The small HTTP interface the model downloads use: one streaming GET with an optional resume
// offset. The libcurl implementation (TLS verified, https only, no redirects, no transparent
// decompression, connect timeout 15 s, at most 30 s without data, no total limit) lives in
// model_download_http.cpp until it is folded into the shared HTTP client.
// A client may be used from several threads at once; each get() blocks its caller until done.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vq/base/result.h"

namespace vq {

struct ModelHttpOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{15'000};
  // The longest wait for the next body byte, or for the end of the head, before the transfer fails
  // as a network error. Head bytes do not restart it: a head sent a byte at a time still ends.
  std::chrono::milliseconds read_timeout{30'000};
  // Trust only this CA bundle instead of the system's (the tests' own CA).
  std::optional<std::filesystem::path> ca_file;
};

class ModelHttpClient {
 public:
  struct Head {
    long status = 0;
    // Raw value of the Content-Range header of the final response, when it has one.
    std::optional<std::string> content_range;
  };
  using HeadHandler = std::function<Result<void>(const Head&)>;
  using ChunkHandler = std::function<Result<void>(std::string_view)>;
  // Asked at least every 100 ms while the transfer runs, bytes or none; true ends it.
  using StopCheck = std::function<bool()>;

  virtual ~ModelHttpClient() = default;
  // GET `url`, with "Range: bytes=<range_from>-" when given. `on_head` runs once before the first
  // body byte (or after an empty body), `on_chunk` for every body chunk as it arrives. A handler's
  // failure stops the transfer and is returned unchanged; a transport failure (connecting, TLS,
  // a stalled or broken body) is ErrorCode::kNetwork with libcurl's text. When `stop` says so the
  // transfer ends within a second whatever the host sends, as ErrorCode::kCancelled.
  virtual Result<void> get(const std::string& url, std::optional<uint64_t> range_from,
                           const HeadHandler& on_head, const ChunkHandler& on_chunk,
                           const StopCheck& stop) = 0;
};

// Fails with "http client unavailable" when libcurl cannot be initialised.
Result<std::unique_ptr<ModelHttpClient>> make_curl_model_http_client(ModelHttpOptions options);

}  // namespace vq
