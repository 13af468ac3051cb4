/*
 * Gives tests an account state and a privacy state that they can steer without a real account
 * service. The base fixture hands a scripted client to the account state and keeps a pointer to
 * it, through which a test sets the answers and reads the recorded requests. sign_in() writes the
 * session and the account record directly into the locked state, and helpers that need an
 * identity, such as current(), rely on it having run. The analytics fixture runs the same set-up
 * and then replaces the privacy state with one that points at a running local service.
 */
#pragma once
// A ready account over a scripted account-service client, the local analytics service on a free
// loopback port, and a privacy state whose consents file lives in a fresh temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "vq/base/clock.h"
#include "vq/core/command_args.h"
#include "vq/desktop/account/account_state.h"
#include "vq/desktop/privacy/privacy_state.h"
#include "vq/platform/fake_credential_store.h"
#include "vq/testing/files.h"
#include "vq/testing/loopback_service.h"
#include "vq/testing/recording_event_sink.h"
#include "vq/testing/temp_folder.h"

namespace vq::privacy {

inline constexpr const char* kAccountId = "6f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f";
inline constexpr const char* kAnalyticsId = "0b9a8c7d-6e5f-4a3b-9c2d-1e0f9a8b7c6d";
inline constexpr const char* kDeviceId = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
inline constexpr const char* kTestToken = "phc_test_token";

// Stands in for the account service: the consents select answers `consents_reply`, the insert
// answers `insert_status` (0: no connection). Records every request.
class ScriptedAccountClient final : public HttpClient {
 public:
  // As the real client does, a request that takes its body piece by piece gets it that way.
  Result<HttpResponse> send(const HttpRequest& request) override {
    auto reply = answer(request);
    // A status the caller does not accept loses its body here, so on_body below is not called with
    // the text of an error.
    if (reply && request.accept_status && !request.accept_status(reply->status)) reply->body.clear();
    if (reply && request.on_body) {
      // The whole body is handed over as one piece. A receiver that returns false ends the request
      // with a network error, even though an answer was ready.
      if (!reply->body.empty() && !request.on_body(reply->body))
        return unexpected(Error(ErrorCode::kNetwork, "aborted by the receiver"));
      // The receiver already has the bytes, so the reply must not carry them a second time.
      reply->body.clear();
    }
    return reply;
  }
  Result<HttpResponse> answer(const HttpRequest& request) {
    // Held until the answer is made, also while `custom` runs. A custom function must therefore
    // not call inserted_rows(), which locks the same mutex.
    std::lock_guard lock(mutex);
    // Recorded before the outcome is known, so requests that fail are in the list too.
    requests.push_back(request);
    if (custom) {
      if (auto answer = custom(request)) return *answer;
    }
    // Whatever is not a GET of the consents table is answered with insert_status, whether it is an
    // insert or not.
    bool select = request.method == "GET" && request.url.find("/rest/v1/consents?") != std::string::npos;
    int status = select ? select_status : insert_status;
    if (status == 0) return unexpected(Error(ErrorCode::kNetwork, "Couldn't connect to server"));
    HttpResponse reply;
    reply.status = static_cast<uint16_t>(status);
    reply.body = select ? consents_reply : "";
    // An error status replaces the prepared rows, so a test only has to change the status to get a
    // failure with a matching body.
    if (status >= 300) reply.body = R"({"message":"failed"})";
    return reply;
  }
  // Returns the bodies of the inserts that were sent, including those answered with an error. To
  // see what was stored, compare with insert_status.
  std::vector<nlohmann::json> inserted_rows() {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::json> out;
    for (const auto& r : requests)
      if (r.method == "POST" && r.url.ends_with("/rest/v1/consents"))
        out.push_back(nlohmann::json::parse(*r.body));
    return out;
  }
  std::mutex mutex;
  std::vector<HttpRequest> requests;
  // Answers a request before the consents script does, when it gives an answer.
  std::function<std::optional<Result<HttpResponse>>(const HttpRequest&)> custom;
  // With these defaults the service holds no consents and accepts inserts.
  int select_status = 200;
  int insert_status = 201;
  std::string consents_reply = "[]";
};

class LocalAnalyticsService : public testing::LoopbackService {
 public:
  LocalAnalyticsService() : LoopbackService({VQ_ANALYTICS_SERVICE_BIN}) {}
  nlohmann::json captures() {
    // Exceptions are off, so a reply that is not JSON comes back as a discarded value, which the
    // next line turns into an empty list.
    auto all = nlohmann::json::parse(control("GET", "/_test/requests").body, nullptr, false);
    return all.is_discarded() ? nlohmann::json::array() : all;
  }
  void answer_with(int status, bool cut_off = false) {
    control("POST", "/_test/status", {{"status", status}, {"cut_off", cut_off}});
  }
};

class PrivacyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.empty());
    auto client = std::make_unique<ScriptedAccountClient>();
    // Taken before the client is moved into the account state, which owns it from then on. The
    // pointer is good only as long as account_ lives.
    service_ = client.get();
    account::AccountConfig config;
    // The scripted client opens no connection, so this serves only as the start of the request
    // URLs.
    config.base_url = "http://127.0.0.1:9";
    config.publishable_key = "key";
    config.app_key = "quilex";
    config.app_version = "1.2.3";
    config.cache_path = folder_ / "account-cache.json";
    auto state = account::AccountState::create(config, std::move(client), store_, events_, clock_, {});
    ASSERT_TRUE(state);
    account_ = std::move(state).value();
    account_->set_status_notifier([this](account::AccountState&) { ++status_emitted_; });
    make_privacy(kTestToken, "http://127.0.0.1:9");
  }

  // Can be called again to swap the token or the address. The consents file keeps its path, so
  // what was stored before is still there for the new state.
  void make_privacy(std::optional<std::string> token, std::string url) {
    privacy_ =
        std::make_unique<PrivacyState>(folder_ / "privacy-consents.json", std::move(token), std::move(url),
                                       make_curl_http_client({"velmora-quilex/1.2.3"}), "1.2.3");
  }
  // Signed in and ready, with the given analytics id and notice version on the account record.
  void sign_in(std::optional<std::string> analytics_id = kAnalyticsId,
               std::optional<std::string> notice = std::string("2026-01")) {
    // Held to the end of the function, so session, phase and record change together.
    auto f = account_->lock();
    // The expiry lies one hour ahead on the fixture's own clock, not on the system's.
    f->session = account::AccountSession{"access", kAccountId, std::nullopt, std::nullopt,
                                         clock_.boottime() + std::chrono::hours(1)};
    f->phase = account::AccountPhase::kReady;
    account::AccountRecord record;
    record.analytics_id = std::move(analytics_id);
    record.notice_version = std::move(notice);
    f->last_record = record;
    f->device_id = kDeviceId;
  }
  // Uses the account id and notice version that sign_in() sets by default, so the result fits the
  // signed-in account.
  Consents stored(bool usage, bool errors, bool surveys, std::vector<ConsentPurpose> unsynced = {}) {
    return Consents{kAccountId, usage, errors, surveys, "2026-01", std::move(unsynced)};
  }
  void write_file(const std::string& text) { testing::write_file(privacy_->consents_path(), text); }
  std::string read_file() { return testing::read_file(privacy_->consents_path()); }
  // Needs a signed-in account, since the identity is used without a check.
  std::optional<Consents> current() {
    return load_consents(privacy_->consents_path(), *privacy_identity(*account_));
  }

  testing::TempFolder temp_folder_{"vq-privacy"};
  const std::filesystem::path folder_ = temp_folder_.path();
  // The clock, the event sink and the credential store are declared before account_, so they are
  // destroyed after the state that was created with them.
  ManualClock clock_;
  testing::RecordingEventSink events_;
  platform::FakeCredentialStore store_;
  ScriptedAccountClient* service_ = nullptr;
  std::unique_ptr<account::AccountState> account_;
  std::unique_ptr<PrivacyState> privacy_;
  int status_emitted_ = 0;
};

// The privacy state against the local analytics service, and the commands run over it as the page
// calls them.
class AnalyticsServiceTest : public PrivacyTest {
 protected:
  void SetUp() override {
    // The base set-up must come first: it creates the account and a privacy state with an unused
    // address, which is replaced once the service is known to run.
    PrivacyTest::SetUp();
    ASSERT_TRUE(analytics_.running());
    make_privacy(kTestToken, analytics_.url());
  }
  CommandResult run(CommandResult (*command)(PrivacyState&, account::AccountState&, const CommandArgs&),
                    const char* name, const nlohmann::json& payload = nlohmann::json::object()) {
    // Goes through text to turn the test's JSON into the program's own type. The parsed value
    // stays alive until the command has returned.
    auto parsed = vq::json::parse(payload.dump());
    EXPECT_TRUE(parsed);
    CommandArgs args(name, *parsed);
    return command(*privacy_, *account_, args);
  }
  LocalAnalyticsService analytics_;
};

}  // namespace vq::privacy
