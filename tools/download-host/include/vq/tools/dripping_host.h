#pragma once
// A hostile model host for tests: HTTPS on 127.0.0.1 with its own certificate authority (its PEM is
// written where the test says), whose answers never get past the response head. For a path it is
// told about it sends "HTTP/1.1 200 OK" and then header lines without end, either a byte at a time
// or a whole line at a time, one piece per interval, until the client goes away or the host stops;
// any other path gets a plain 404. A server library cannot send a head this way, hence the raw TLS.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "vq/base/result.h"

namespace vq::tools {

class DrippingHost {
 public:
  enum class Drip { kBytes, kLines };

  // Starts listening on 127.0.0.1 on a free port and writes the CA certificate to `ca_pem_path`.
  static Result<std::unique_ptr<DrippingHost>> start(const std::filesystem::path& ca_pem_path);
  ~DrippingHost();  // closes every connection and stops

  // "127.0.0.1:<port>".
  std::string host() const;
  // Requests for paths starting with `prefix` get a head dripped `how`, a piece every `interval`.
  void drip(const std::string& prefix, Drip how, std::chrono::milliseconds interval);
  // Connections still being served (a client that ended its transfer is gone within an interval).
  size_t open_connections() const;

  struct Impl;

 private:
  explicit DrippingHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vq::tools
