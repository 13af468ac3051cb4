#pragma once
// The account tests' shared set-up: the local account service on a free loopback port, a fresh
// temporary folder, the configuration that points an account state at the service, and a client
// that acts at the moment a chosen request is under way.

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "loopback_service.h"
#include "vq/desktop/account/account_state.h"

namespace vq::account {

inline constexpr const char* kTestPublishableKey = "vq_publishable_test000000000000000000000000000";

class LocalAccountService : public LoopbackService {
 public:
  explicit LocalAccountService(const std::filesystem::path& folder)
      : LoopbackService({VQ_ACCOUNT_SERVICE_BIN, "--db", (folder / "service.sqlite").string(),
                         "--publishable-key", kTestPublishableKey, "--test-control"}) {}

  // Every recorded request to `path` (query excluded).
  std::vector<nlohmann::json> requests_to(const std::string& path) {
    std::vector<nlohmann::json> out;
    auto all = nlohmann::json::parse(control("GET", "/_test/requests").body, nullptr, false);
    if (!all.is_array()) return out;
    for (auto& r : all) {
      std::string p = r["path"];
      if (p.substr(0, p.find('?')) == path) out.push_back(r);
    }
    return out;
  }

  void fail(const std::string& path, int status, const std::string& body = "", bool cut_off = false,
            int times = -1) {
    control("POST", "/_test/fail",
            {{"path", path}, {"status", status}, {"body", body}, {"cut_off", cut_off}, {"times", times}});
  }
};

// A new folder under the temporary directory named after `prefix`; empty when it cannot be made.
inline std::filesystem::path make_temp_folder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
  char* made = mkdtemp(pattern.data());
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

inline constexpr const char* kTestAppVersion = "0.1.0";

// The program's account settings against `base_url`, with the cache in `folder`.
inline AccountConfig local_account_config(const std::string& base_url, const std::filesystem::path& folder) {
  AccountConfig c;
  c.base_url = base_url;
  c.publishable_key = kTestPublishableKey;
  c.app_key = "quilex";
  c.app_version = kTestAppVersion;
  c.scheme = "velmora-quilex";
  c.cache_path = folder / "account-cache.json";
  return c;
}

// Runs a hook once, right before the first request whose URL contains `needle` (or, with
// `after_reply`, once its reply has arrived and before the caller sees it), so a test can act at the
// exact moment a request is under way without timing.
class HookedHttpClient final : public HttpClient {
 public:
  HookedHttpClient(std::string needle, std::function<void()> hook, bool after_reply = false)
      : needle_(std::move(needle)),
        hook_(std::move(hook)),
        after_reply_(after_reply),
        inner_(make_curl_http_client({"vq-test", std::chrono::seconds(10), std::chrono::seconds(5)})) {}
  Result<HttpResponse> send(const HttpRequest& request) override {
    std::function<void()> hook;
    if (hook_ && request.url.find(needle_) != std::string::npos) hook = std::exchange(hook_, nullptr);
    if (hook && !after_reply_) hook();
    auto reply = inner_->send(request);
    if (hook && after_reply_) hook();
    return reply;
  }

 private:
  std::string needle_;
  std::function<void()> hook_;
  bool after_reply_;
  std::unique_ptr<HttpClient> inner_;
};

}  // namespace vq::account
