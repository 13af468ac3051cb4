#pragma once
// HookedHttpClient: the real HTTP client that runs a hook once, right before the first request
// whose URL contains a needle (or, with `after_reply`, once its reply has arrived and before the
// caller sees it), so a test can act at the exact moment a request is under way without timing.
// Its requests must not overlap (the hook is taken without a lock); the hook runs on the thread of
// the request it fires for.

#include <functional>
#include <memory>
#include <string>

#include "vq/core/http_client.h"

namespace vq::testing {

class HookedHttpClient final : public HttpClient {
 public:
  HookedHttpClient(std::string needle, std::function<void()> hook, bool after_reply = false);
  Result<HttpResponse> send(const HttpRequest& request) override;

 private:
  std::string needle_;
  std::function<void()> hook_;
  bool after_reply_;
  std::unique_ptr<HttpClient> inner_;
};

}  // namespace vq::testing
