/*
 * Forwards requests to a curl client and fires the hook around the first one whose URL contains
 * the needle; later matches pass straight through.
 */
#include "vq/testing/hooked_http_client.h"

#include <chrono>
#include <utility>

namespace vq::testing {

HookedHttpClient::HookedHttpClient(std::string needle, std::function<void()> hook, bool after_reply)
    : needle_(std::move(needle)),
      hook_(std::move(hook)),
      after_reply_(after_reply),
      inner_(make_curl_http_client({"vq-test", std::chrono::seconds(10), std::chrono::seconds(5)})) {}

Result<HttpResponse> HookedHttpClient::send(const HttpRequest& request) {
  std::function<void()> hook;
  // hook_ is emptied before the hook runs, so a request the hook itself sends through this client
  // cannot fire it again.
  if (hook_ && request.url.find(needle_) != std::string::npos) hook = std::exchange(hook_, nullptr);
  if (hook && !after_reply_) hook();
  auto reply = inner_->send(request);
  if (hook && after_reply_) hook();
  return reply;
}

}  // namespace vq::testing
