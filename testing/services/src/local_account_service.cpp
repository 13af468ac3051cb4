/*
 * Starts the account service with its database file in the test's folder and drives its
 * test-control endpoints: requests_to() reads back what was recorded, and fail() plants failures.
 * The service's command line and local_account_config() take the publishable key from one
 * constant, so the two sides agree.
 */
#include "vq/testing/local_account_service.h"

namespace vq::testing {

std::string local_account_service_program() { return VQ_ACCOUNT_SERVICE_BIN; }

LocalAccountService::LocalAccountService(const std::filesystem::path& folder)
    : LoopbackService({local_account_service_program(), "--db", (folder / "service.sqlite").string(),
                       "--publishable-key", kTestPublishableKey, "--test-control"}) {}

std::vector<nlohmann::json> LocalAccountService::requests_to(const std::string& path) {
  std::vector<nlohmann::json> out;
  // Parsing without exceptions turns the empty body of an unreachable service into a discarded
  // value; that is no array, so the caller gets an empty list.
  auto all = nlohmann::json::parse(control("GET", "/_test/requests").body, nullptr, false);
  if (!all.is_array()) return out;
  for (auto& r : all) {
    std::string p = r["path"];
    // "/a?x=1" is compared as "/a"; without a '?' find() gives npos and substr() keeps the whole
    // path.
    if (p.substr(0, p.find('?')) == path) out.push_back(r);
  }
  return out;
}

void LocalAccountService::fail(const std::string& path, int status, const std::string& body, bool cut_off,
                               int times) {
  control("POST", "/_test/fail",
          {{"path", path}, {"status", status}, {"body", body}, {"cut_off", cut_off}, {"times", times}});
}

account::AccountConfig local_account_config(const std::string& base_url,
                                            const std::filesystem::path& folder) {
  account::AccountConfig c;
  c.base_url = base_url;
  c.publishable_key = kTestPublishableKey;
  c.app_key = "quilex";
  c.app_version = kTestAppVersion;
  c.scheme = "velmora-quilex";
  c.cache_path = folder / "account-cache.json";
  return c;
}

void LocalAccountServiceTest::start_service() {
  // A failed ASSERT only leaves this function, which is why SetUp wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_FALSE(folder_.empty()) << "no temporary folder";
  service_ = std::make_unique<LocalAccountService>(folder_);
  ASSERT_TRUE(service_->running());
}

}  // namespace vq::testing
