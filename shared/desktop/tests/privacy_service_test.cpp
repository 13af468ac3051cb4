// The privacy commands and the synchronisation against the local account service: rows really
// reach its table "consents", and what another device stored there is taken over.
#include <gtest/gtest.h>

#include "privacy_fixture.h"
#include "vq/base/random.h"
#include "vq/core/account/account_util.h"
#include "vq/core/encoding.h"
#include "vq/desktop/account/account_service.h"
#include "vq/desktop/notices/notices.h"
#include "vq/desktop/privacy/consents_sync.h"
#include "vq/desktop/privacy/feedback_commands.h"
#include "vq/desktop/privacy/privacy_commands.h"
#include "vq/testing/local_account_service.h"

namespace vq::privacy {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class PrivacyServiceTest : public testing::LocalAccountServiceTest {
 protected:
  // A fatal failure in the base set-up only leaves that function. The macro stops this one as
  // well, before service_ is used.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LocalAccountServiceTest::SetUp());
    account::AccountConfig config = testing::local_account_config(service_->url(), folder_);
    config.app_version = "1.2.3";
    auto state = account::AccountState::create(config, make_curl_http_client({"vq-test", 10s, 5s}), store_,
                                               events_, clock_, {});
    ASSERT_TRUE(state);
    account_ = std::move(state).value();
    privacy_ =
        std::make_unique<PrivacyState>(folder_ / "privacy-consents.json", std::nullopt, "http://127.0.0.1:9",
                                       make_curl_http_client({"velmora-quilex/1.2.3"}), "1.2.3");
    // Comes last because it sends its requests through account_ and writes into its state.
    sign_in("ana@example.com");
  }

  // A browser sign-in ended the way the deep-link callback ends it, then the ready phase.
  void sign_in(const std::string& email) {
    // 32 random bytes give 43 characters of unpadded base64url, the shortest verifier PKCE allows.
    // The same verifier goes into the callback address, the challenge and the token request, which
    // must agree.
    std::array<uint8_t, 32> bytes{};
    ASSERT_TRUE(random_fill(bytes));
    std::string verifier = base64url_encode(bytes);
    std::string authorize = "/auth/v1/authorize?provider=google&redirect_to=" +
                            form_urlencode(account::callback_url("velmora-quilex", verifier)) +
                            "&code_challenge=" + account::pkce_challenge(verifier) +
                            "&code_challenge_method=s256&login_hint=" + form_urlencode(email);
    auto location = service_->control("GET", authorize).header("location").value_or("");
    // Searches with the "&" because the callback address already has a query. The six characters
    // of "&code=" are skipped, and the rest is the code, which must come last.
    auto at = location.find("&code=");
    ASSERT_NE(at, std::string::npos) << location;
    json body = {{"auth_code", location.substr(at + 6)}, {"code_verifier", verifier}};
    // From here the program's own functions exchange the code and start the session, so the tests
    // run with tokens the service really issued.
    auto tokens = account::request_token(*account_, "pkce", nlohmann::ordered_json(body));
    ASSERT_TRUE(tokens) << tokens.error().code();
    ASSERT_TRUE(account::start_session(*account_, *tokens));
    // Locked only now, so the lock is not held during the token request. The phase and the record
    // are filled in by hand, with the notice version that the consents are expected to carry.
    auto f = account_->lock();
    f->phase = account::AccountPhase::kReady;
    account::AccountRecord record;
    record.analytics_id = kAnalyticsId;
    record.notice_version = "2026-01";
    f->last_record = record;
  }
  // The service chooses the id, so it is read from the session. There must be one.
  std::string account_id() { return account_->lock()->session->account_id; }
  CommandResult save(bool usage, bool errors, bool surveys) {
    auto payload =
        vq::json::parse(json{{"usageStats", usage}, {"errorReports", errors}, {"surveys", surveys}}.dump());
    CommandArgs args("privacy_save", *payload);
    return privacy_save(*privacy_, *account_, args);
  }
  // The service's newest row per purpose, as the synchronisation's query reads them.
  json server_rows() {
    auto rows =
        account::backend_select(*account_, "consents?account_id=eq." + account_id() +
                                               "&select=purpose,granted&order=created_at.desc&limit=100");
    return rows ? json::parse(vq::json::to_nlohmann(*rows).dump()) : json();
  }
  std::optional<Consents> current() {
    return load_consents(privacy_->consents_path(), *privacy_identity(*account_));
  }

  ManualClock clock_;
  testing::RecordingEventSink events_;
  platform::FakeCredentialStore store_;
  std::unique_ptr<account::AccountState> account_;
  std::unique_ptr<PrivacyState> privacy_;
};

// Follows one revocation from the failed delivery to the service's table, checking the local file
// and the server after each stage.
TEST_F(PrivacyServiceTest, UndeliveredRevocationReachesTheServiceWithTheNextSync) {
  ASSERT_TRUE(save(true, true, false));
  EXPECT_EQ(
      server_rows(),
      json::parse(
          R"([{"purpose":"surveys","granted":false},{"purpose":"error_reports","granted":true},{"purpose":"usage_stats","granted":true}])"));

  // The failure applies once. The save uses it up, so the synchronisation later in the test
  // reaches the table.
  service_->fail("/rest/v1/consents", 503, R"({"message":"unavailable"})", false, 1);
  auto reply = save(false, true, false);
  // The save succeeds although the service answered 503: the choice is kept locally and its
  // delivery is still owed.
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ((*reply)["usageStats"], false);
  ASSERT_TRUE(current());
  // Only usage statistics changed, from true to false. The other two values equal those already
  // delivered and are not queued again.
  EXPECT_EQ(current()->unsynced, std::vector{ConsentPurpose::kUsageStats});

  sync_consents(*privacy_, *account_);
  ASSERT_TRUE(current());
  EXPECT_TRUE(current()->unsynced.empty());
  // The newest row is now the revocation, above the three rows of the first save.
  EXPECT_EQ(server_rows()[0], json::parse(R"({"purpose":"usage_stats","granted":false})"));
}

TEST_F(PrivacyServiceTest, RevocationMadeOnAnotherDeviceIsTakenOver) {
  ASSERT_TRUE(save(true, true, true));
  // Written straight to the service, past the privacy state, so the local file still says true for
  // error reports when the synchronisation starts.
  std::vector<ConsentChange> elsewhere = {{ConsentPurpose::kErrorReports, false}};
  ASSERT_TRUE(account::backend_insert(*account_, "consents",
                                      consent_rows(account_id(), "2026-01", std::nullopt, elsewhere)));
  sync_consents(*privacy_, *account_);
  ASSERT_TRUE(current());
  // Error reports turned false and the other two kept their values. The empty last list shows that
  // the change taken over is not queued to be sent back.
  EXPECT_EQ(*current(), (Consents{account_id(), true, false, true, "2026-01", {}}));
}

// A thread the way staff answer it at the local service: new on arrival, a staff reply and a
// status set through its test control, then the user's answer; notices come through its procedure.
TEST_F(PrivacyServiceTest, FeedbackThreadAndNoticesThroughTheService) {
  // Takes the command as a generic parameter, so that functions and lambdas both fit. The payload
  // is a local variable and lasts until the command has returned.
  auto run = [&](auto command, const char* name, const json& args) {
    auto payload = vq::json::parse(args.dump());
    CommandArgs a(name, *payload);
    return command(*privacy_, *account_, a);
  };
  // Gives feedback_send the three-argument form that `run` calls.
  auto send = [&](PrivacyState& p, account::AccountState& a, const CommandArgs& args) {
    return feedback_send(p, a, args);
  };
  ASSERT_TRUE(run(send, "feedback_send", {{"category", "problem"}, {"body", " It stops. "}}));
  auto list = run(feedback_list, "feedback_list", json::object());
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["status"], "new");
  // The spaces around " It stops. " were removed on the way to the service.
  EXPECT_EQ((*list)[0]["body"], "It stops.");
  // The service assigns the id, and both the staff's and the user's replies need it to find the
  // thread.
  const std::string id = (*list)[0]["id"];

  service_->control("POST", "/_test/staff_reply", {{"feedback_id", id}, {"body", "Fixed in 1.3"}});
  // "open" is not a status the service knows. The refusal is checked so that a misspelt status
  // cannot pass unnoticed.
  EXPECT_EQ(
      service_->control("POST", "/_test/feedback_status", {{"feedback_id", id}, {"status", "open"}}).status,
      400);
  service_->control("POST", "/_test/feedback_status", {{"feedback_id", id}, {"status", "answered"}});
  ASSERT_TRUE(run(feedback_reply, "feedback_reply", {{"feedbackId", id}, {"body", "Thanks"}}));
  list = run(feedback_list, "feedback_list", json::object());
  ASSERT_TRUE(list) << list.error().message;
  // The user's answer leaves the status as the staff set it.
  EXPECT_EQ((*list)[0]["status"], "answered");
  ASSERT_EQ((*list)[0]["replies"].size(), 2u);
  // Replies are listed in the order they were made: staff first, then the user.
  EXPECT_EQ((*list)[0]["replies"][0]["authorType"], "staff");
  EXPECT_EQ((*list)[0]["replies"][1]["body"], "Thanks");

  desktop::NoticesState notices;
  // The test control takes visible_from, while the notices the program reads name it visibleFrom.
  service_->control("POST", "/_test/notice",
                    {{"kind", "news"},
                     {"title", "Hello"},
                     {"body", "News"},
                     {"link", "https://velmora.app/n"},
                     {"visible_from", "2026-01-01"}});
  // The domain has to match the host of the link above, or the whole list would be refused.
  auto kept = desktop::notices_server(*account_, notices, "velmora.app");
  ASSERT_TRUE(kept) << kept.error().message;
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0]["link"], "https://velmora.app/n");
}

}  // namespace
}  // namespace vq::privacy
