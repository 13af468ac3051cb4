#pragma once
// LoopbackService: one of the local test services (tools/) started on a free loopback port for one
// test and stopped when it goes out of scope; control() reaches its "/_test/..." endpoints. The
// service tells its port through a pipe, so starting waits on a read instead of polling. Owned by
// one thread; control() may be called from any thread.

#include <sys/types.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vq/core/http_client.h"

namespace vq::testing {

class LoopbackService {
 public:
  // `args` starts with the service binary; "--ready-fd 3" is added. running() is false when the
  // service could not be started or never told its port.
  explicit LoopbackService(std::vector<std::string> args);
  // Stops the service and waits for it to end.
  ~LoopbackService();
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  bool running() const { return port_ > 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The reply, or an empty one when the service could not be reached.
  HttpResponse control(const std::string& method, const std::string& path,
                       const nlohmann::json& body = nlohmann::json::object());

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::unique_ptr<HttpClient> client_;
};

}  // namespace vq::testing
