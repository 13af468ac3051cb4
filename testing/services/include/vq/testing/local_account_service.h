#pragma once
// The local account service (tools/account-service) for tests of the account flows: the service
// on a free loopback port with its database in a test's folder, the settings that point an account
// state at it, and a fixture that gives each test a fresh folder and a running service. Owned by
// the test's thread; the service's control calls may come from any thread.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vq/desktop/account/account_state.h"
#include "vq/testing/loopback_service.h"
#include "vq/testing/temp_folder.h"

namespace vq::testing {

inline constexpr const char* kTestPublishableKey = "vq_publishable_test000000000000000000000000000";
inline constexpr const char* kTestAppVersion = "0.1.0";

// The service's program in the build tree.
std::string local_account_service_program();

class LocalAccountService : public LoopbackService {
 public:
  // With the test-control endpoints, keeping its database in `folder`.
  explicit LocalAccountService(const std::filesystem::path& folder);

  // Every recorded request to `path` (query excluded).
  std::vector<nlohmann::json> requests_to(const std::string& path);

  // Makes requests to `path` answer `status` and `body` (or be cut off), `times` times (-1: always).
  void fail(const std::string& path, int status, const std::string& body = "", bool cut_off = false,
            int times = -1);
};

// The program's account settings against `base_url`, with the cache in `folder`.
account::AccountConfig local_account_config(const std::string& base_url, const std::filesystem::path& folder);

// A fresh folder per test and, from SetUp on, the local account service keeping its database
// there. A fixture that starts the service later overrides SetUp and calls start_service() itself.
// The service stops, then the folder goes, after the subclass's own members are gone.
class LocalAccountServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_service()); }

  void start_service();

  TempFolder temp_folder_{"vq-account"};
  const std::filesystem::path folder_ = temp_folder_.path();
  std::unique_ptr<LocalAccountService> service_;
};

}  // namespace vq::testing
