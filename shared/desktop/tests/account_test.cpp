// Account state, tokens, check, cache, sign-out and status. The flows run against the real local
// account service (started per test on a free loopback port); the restart test keeps its refresh
// token in the real Secret Service that scripts/test provides.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <thread>

#include "vq/base/random.h"
#include "vq/core/encoding.h"
#include "vq/desktop/account/account_check.h"
#include "vq/desktop/account/account_service.h"
#include "vq/desktop/account/account_session.h"
#include "vq/platform/fake_credential_store.h"
#include "vq/testing/hooked_http_client.h"
#include "vq/testing/local_account_service.h"
#include "vq/testing/recording_event_sink.h"

namespace vq::account {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::HookedHttpClient;
using testing::kTestAppVersion;
using testing::local_account_config;
using testing::RecordingEventSink;

// The version the status snapshots report and the one the block list has to name to hit this
// program.
constexpr const char* kVersion = kTestAppVersion;

// Searches from the newest event backwards and takes the first account status sent to "main". An
// empty string means that no such event was published.
std::string last_status_phase(const RecordingEventSink& events) {
  auto emitted = events.emitted();
  for (auto it = emitted.rbegin(); it != emitted.rend(); ++it)
    if (it->event == "account-status" && it->target == "main") return it->payload["phase"];
  return "";
}

// The service starts only in the tests that call start_service().
class AccountTest : public testing::LocalAccountServiceTest {
 protected:
  // Deliberately does not call the base SetUp, which is how the service stays down until a test
  // asks for it. folder_ has to exist already at this point.
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }

  AccountConfig config(const std::string& base_url) { return local_account_config(base_url, folder_); }

  // Builds a state over the given store, with a real HTTP client unless the test supplies one.
  // Hooks record user changes and pauses and answer the question about reading from reading_. On
  // failure it reports an expectation and returns null, so callers assert on the pointer before
  // using it.
  std::unique_ptr<AccountState> make_state(platform::CredentialStore& store,
                                           std::unique_ptr<HttpClient> client = nullptr) {
    AccountHooks hooks;
    hooks.user_changed = [this](const std::optional<std::string>& user) {
      // The hooks may run on a thread that a test started, for example among the ten callers of a
      // renewal, so the shared vectors are guarded.
      std::lock_guard lock(users_mutex_);
      users_.push_back(user);
    };
    hooks.reading_active = [this] { return reading_.load(); };
    // The pause is recorded and not slept, which lets a test check the lengths without waiting.
    hooks.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(users_mutex_);
      sleeps_.push_back(d);
    };
    auto state =
        AccountState::create(config(service_ ? service_->url() : "http://127.0.0.1:1"),
                             client ? std::move(client) : make_curl_http_client({"vq-test", 10s, 5s}), store,
                             events_, clock_, std::move(hooks));
    EXPECT_TRUE(state);
    return state ? std::move(state).value() : nullptr;
  }

  // A browser sign-in as `email`, ended the way the deep-link callback ends it.
  void sign_in(AccountState& state, const std::string& email) {
    // 32 random bytes give a verifier of 43 characters. It serves twice here: as the state in the
    // callback address and as the secret whose challenge goes into the authorize request.
    std::array<uint8_t, 32> bytes{};
    ASSERT_TRUE(random_fill(bytes));
    std::string verifier = base64url_encode(bytes);
    std::string authorize = "/auth/v1/authorize?provider=google&redirect_to=" +
                            form_urlencode(callback_url("velmora-quilex", verifier)) +
                            "&code_challenge=" + pkce_challenge(verifier) +
                            "&code_challenge_method=s256&login_hint=" + form_urlencode(email);
    // With the address already in login_hint the service redirects at once, so no form has to be
    // answered.
    auto page = service_->control("GET", authorize);
    auto location = page.header("location").value_or("");
    // "&code=" has six characters and the code runs from there to the end of the address, so the
    // cut relies on the code being the last parameter.
    auto at = location.find("&code=");
    ASSERT_NE(at, std::string::npos) << location;
    json body = {{"auth_code", location.substr(at + 6)}, {"code_verifier", verifier}};
    // The exchange sends the verifier itself, which has to match the challenge sent with the
    // authorize request.
    auto tokens = request_token(state, "pkce", nlohmann::ordered_json(body));
    ASSERT_TRUE(tokens) << tokens.error().code();
    ASSERT_TRUE(start_session(state, *tokens));
    auto f = state.lock();
    // Brings the state to where a callback leaves it before its check: no pending sign-in, a
    // session, and a phase of kChecking. Tests then run the check themselves when they need one.
    f->pending.reset();
    f->phase = AccountPhase::kChecking;
  }

  // A new state signed in as `email`, its account not checked yet; null when it cannot be made.
  std::unique_ptr<AccountState> signed_in_state(platform::CredentialStore& store, const std::string& email) {
    auto state = make_state(store);
    // A fatal failure in sign_in returns from sign_in alone, so the state comes back even then,
    // possibly without a session.
    if (state) sign_in(*state, email);
    return state;
  }

  // Changes the service's side only. The state learns of it with its next check.
  void accept_all(const std::string& email) {
    service_->control("POST", "/_test/accept_all", {{"email", email}});
  }
  void set_policy(const std::string& min_version, json blocked = json::array()) {
    service_->control("POST", "/_test/policy",
                      {{"app", "quilex"}, {"min_version", min_version}, {"blocked_versions", blocked}});
  }

  ManualClock clock_;
  RecordingEventSink events_;
  platform::FakeCredentialStore store_;
  std::atomic<bool> reading_{false};
  std::mutex users_mutex_;
  // One entry for each change reported. An entry without a value means that nobody is the current
  // user any more.
  std::vector<std::optional<std::string>> users_;  // guarded by users_mutex_
  std::vector<std::chrono::milliseconds> sleeps_;  // guarded by users_mutex_
};

// ---- Without the service -----------------------------------------------------------------------

TEST_F(AccountTest, FreshStatusIsSignedOutWithEveryMemberInOrder) {
  auto state = make_state(store_);
  ASSERT_TRUE(state);
  auto payload = vq::json::Value::object();
  CommandArgs args("account_status", payload);
  auto status = account_status(*state, args);
  ASSERT_TRUE(status);
  // Compares the whole text, so a renamed, moved or missing member fails here. Values that are
  // absent appear as null and are not left out.
  EXPECT_EQ(status->dump(),
            R"({"phase":"signed_out","email":null,"provider":null,"pending":null,"pendingDelete":false,)"
            R"("deleteVerified":false,"offline":false,"legal":[],"ageRequired":true,"release":null,)"
            R"("deviceId":null,"devices":[],"appVersion":"0.1.0","rejections":0,"lastRejection":null,)"
            R"("accountDeleted":false,"checkFailed":false,"sessionLost":false})");
  // An undecided phase with a session is shown as checking; deletion verification lasts 540 s.
  {
    auto f = state->lock();
    f->session =
        AccountSession{"t", "123e4567-e89b-12d3-a456-426614174000", "a@b.c", "google", clock_.boottime()};
    f->delete_verified_at = clock_.boottime();
  }
  clock_.advance(540s);
  // The boundary belongs to the valid side: at exactly 540 s the verification still counts, and
  // one millisecond later it does not.
  auto shown = account_status_snapshot(*state->lock(), state->now(), kVersion);
  EXPECT_EQ(shown.phase, "checking");
  EXPECT_TRUE(shown.delete_verified);
  clock_.advance(1ms);
  EXPECT_FALSE(account_status_snapshot(*state->lock(), state->now(), kVersion).delete_verified);
}

TEST_F(AccountTest, InsecureServiceAddressIsRefused) {
  // Plain http is refused for a host that is not loopback, while the tests around this one use it
  // on 127.0.0.1. The refusal comes at creation, before anything is sent.
  auto state = AccountState::create(config("http://accounts.example.com"), make_curl_http_client({}), store_,
                                    events_, clock_, {});
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message, "insecure service address: http://accounts.example.com");
}

TEST(AccountErrorTest, FailingRepliesMapToOneCode) {
  struct Row {
    uint16_t status;
    std::string body;
    std::string code;
  };
  // A message outranks error_code as soon as the member is present, even as 5 or null; error_code
  // counts when there is no message. Known texts give their own code, otherwise the status
  // decides: 400 and 422 are "rejected", 401 is "unauthorized", 429 is "rate_limited" and the rest
  // here are "server".
  std::vector<Row> rows = {
      {403, R"({"message":"device_revoked"})", "device_revoked"},
      {403, R"({"message":"Token has expired or is invalid","error_code":"otp_expired"})", "server"},
      {401, R"({"message":"device_revoked"})", "device_revoked"},
      {400, R"({"message":"other","error_code":"reauth_required"})", "rejected"},
      {400, R"({"error_code":"reauth_required"})", "reauth_required"},
      {400, R"({"message":5,"error_code":"reauth_required"})", "rejected"},
      {400, R"({"message":null,"error_code":"reauth_required"})", "rejected"},
      {401, "<html>no</html>", "unauthorized"},
      {404, "", "server"},
      {500, R"(["device_revoked"])", "server"},
      {503, "{}", "server"},
      {422, "{}", "rejected"},
      {429, "{}", "rate_limited"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.status) + " " + row.body);
    AccountError e = error_from_reply(row.status, row.body);
    EXPECT_EQ(e.code(), row.code);
    // The original status is kept beside the code, since several statuses share one code.
    EXPECT_EQ(e.status, row.status);
  }
  EXPECT_EQ(AccountError::network().code(), "network");
  EXPECT_EQ(AccountError::credential_store().code(), "credential_store");
  EXPECT_EQ(AccountError::server().code(), "server");
}

TEST_F(AccountTest, RefreshTokenReadRetriesTwiceThenGivesUp) {
  auto state = make_state(store_);
  ASSERT_TRUE(state);
  store_.put_for_testing(std::string(kRefreshTokenEntry), "stored");
  store_.fail_always();
  EXPECT_EQ(refresh_token_lookup(*state), RefreshTokenLookup::kUnavailable);
  // One read and two retries, with a pause before each retry, hence three calls but two pauses.
  EXPECT_EQ(store_.calls().size(), 3u);
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{800ms, 800ms}));

  store_.heal();
  // Calls are numbered from the first one the store ever got, so the next read is the present
  // count plus one.
  store_.fail_at_call(store_.calls().size() + 1);  // the next read fails, the retry answers
  auto read = read_refresh_token(*state);
  EXPECT_EQ(read.lookup, RefreshTokenLookup::kFound);
  EXPECT_EQ(read.token, "stored");
  EXPECT_EQ(sleeps_.size(), 3u);

  // An empty entry counts as no token, both in the lookup and through get_credential.
  // get_credential_or_error returns the stored text as it is, here an empty string, which the
  // "absent" default would otherwise replace.
  store_.put_for_testing(std::string(kRefreshTokenEntry), "");
  EXPECT_EQ(refresh_token_lookup(*state), RefreshTokenLookup::kMissing);
  EXPECT_EQ(get_credential(*state, kRefreshTokenEntry), std::nullopt);
  EXPECT_EQ(get_credential_or_error(*state, kRefreshTokenEntry)->value_or("absent"), "");
  // Deleting an entry that was not stored counts as success, so callers need not look first.
  EXPECT_TRUE(delete_credential(*state, "device-id-nobody", platform::UnlockPrompt::kNever));

  // forget_session resets the state even when the stored token cannot be deleted.
  state->lock()->session = AccountSession{"t", "123e4567-e89b-12d3-a456-426614174000", {}, {}, {}};
  state->lock()->session_lost = true;
  store_.fail_always();
  forget_session(*state);
  auto f = state->lock();
  EXPECT_FALSE(f->session);
  EXPECT_EQ(f->phase, AccountPhase::kSignedOut);
  EXPECT_FALSE(f->session_lost);
  // Forgetting raises the generation from 0 to 1, so the end of a session leaves a trace even
  // after its fields have been reset.
  EXPECT_EQ(f->generation, 1u);
}

TEST_F(AccountTest, CacheReaderRefusesAnythingButOneValidRecord) {
  const std::string id = "123e4567-e89b-12d3-a456-426614174000";
  const std::string record =
      R"({"language":"es","analytics_id":null,"pending_legal":[],"notice_version":null,"age_required":true,)"
      R"("min_version":"0.0.1","blocked_versions":[],"device_revoked":false})";
  auto cache = [&](const std::string& account, const std::string& state_text) {
    return R"({"account_id":")" + account + R"(","email":"a@b.c","state":)" + state_text + "}";
  };
  std::string padded = cache(id, record);
  // Spaces after the object are valid JSON, so they pad the record to exactly 16,384 bytes without
  // changing its content. One more space crosses the limit.
  std::string exact = padded + std::string(16'384 - padded.size(), ' ');
  struct Row {
    std::string name;
    std::string text;
    bool accepted;
  };
  // Offset 13 is where the value "es" starts, right after {"language":" with its 13 characters;
  // "fr" is not a language the reader takes. A missing e-mail or an unknown member is tolerated,
  // but a repeated id, a byte-order mark, text after the object or a record cut short is not.
  std::vector<Row> rows = {
      {"valid", cache(id, record), true},
      {"16384 bytes", exact, true},
      {"16385 bytes", exact + " ", false},
      {"35-character id", cache(id.substr(1), record), false},
      {"language fr", cache(id, std::string(record).replace(13, 2, "fr")), false},
      {"text after the object", cache(id, record) + "x", false},
      {"byte-order mark", "\xEF\xBB\xBF" + cache(id, record), false},
      {"truncated", cache(id, record).substr(0, 60), false},
      {"no email", R"({"account_id":")" + id + R"(","state":)" + record + "}", true},
      {"extra member", R"({"x":1,"account_id":")" + id + R"(","state":)" + record + "}", true},
      {"repeated id", R"({"account_id":")" + id + R"(","account_id":")" + id + R"(","state":)" + record + "}",
       false},
  };
  auto path = folder_ / "cache.json";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The stream is a temporary, so the file is flushed and closed before the reader opens it.
    std::ofstream(path, std::ios::trunc | std::ios::binary) << row.text;
    EXPECT_EQ(read_account_cache(path).has_value(), row.accepted);
  }
}

// ---- Against the local account service ---------------------------------------------------------

TEST_F(AccountTest, SessionSurvivesRestartWithTheRefreshTokenInTheKeyring) {
  start_service();
  // The process id in the name keeps runs that share a keyring out of each other's entries.
  auto keyring =
      platform::make_secret_service_store("app.velmora.quilex.test.account." + std::to_string(getpid()));
  auto first = make_state(*keyring);
  ASSERT_TRUE(first);
  sign_in(*first, "restart@example.test");
  accept_all("restart@example.test");
  check_account(*first);
  std::string account_id;
  std::optional<std::string> device_id;
  {
    auto f = first->lock();
    ASSERT_EQ(f->phase, AccountPhase::kReady);
    account_id = f->session->account_id;
    device_id = f->device_id;
    ASSERT_EQ(f->devices.size(), 1u);
    EXPECT_EQ(f->devices[0].id, device_id);
    EXPECT_EQ(f->devices[0].os, "Linux (x86_64)");
    EXPECT_EQ(f->devices[0].name, device_name());
  }
  // Destroying the state without signing out is the restart. What remains is the keyring and the
  // files in folder_.
  first.reset();

  auto second = make_state(*keyring);
  ASSERT_TRUE(second);
  // The second state begins with no session and gets one from the stored refresh token. Same
  // account and same device id show that it continued the old registration instead of making a new
  // one.
  run_startup_session(*second);
  {
    auto f = second->lock();
    EXPECT_EQ(f->phase, AccountPhase::kReady);
    ASSERT_TRUE(f->session);
    EXPECT_EQ(f->session->account_id, account_id);
    EXPECT_EQ(f->session->email, "restart@example.test");
    EXPECT_EQ(f->device_id, device_id);  // the registration reused the stored id
  }
  EXPECT_EQ(last_status_phase(events_), "ready");
  {
    std::lock_guard lock(users_mutex_);
    EXPECT_EQ(users_.back(), account_id);
  }
  sign_out(*second);
  // Signing out deletes the refresh token but keeps the device id. The test removes that entry
  // itself, so that nothing stays in the real keyring.
  EXPECT_FALSE(get_credential(*second, kRefreshTokenEntry));
  (void)keyring->remove(device_id_entry(account_id), platform::UnlockPrompt::kNever);
}

TEST_F(AccountTest, ExpiringAccessTokenIsRenewedOnceForTenCallers) {
  start_service();
  auto state = signed_in_state(store_, "renew@example.test");
  ASSERT_TRUE(state);
  std::string old_token = state->lock()->session->access_token;
  service_->control("POST", "/_test/clear_requests");

  // The token lives for 3600 s. At 61 s before its end it is handed out as it is, and at 60 s it
  // is renewed.
  clock_.advance(3600s - 61s);  // 61 s left: used as it is
  EXPECT_EQ(valid_access_token(*state).value(), old_token);
  clock_.advance(1s);  // 60 s left: renewed
  std::vector<std::optional<std::string>> tokens(10);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < tokens.size(); ++i) {
    // Every thread writes its own slot of a vector that no longer grows, so the results need no
    // lock.
    callers.emplace_back([&, i] {
      auto token = valid_access_token(*state);
      if (token) tokens[i] = *token;
    });
  }
  for (auto& t : callers) t.join();
  // The ten calls share a single renewal. A second request with the same refresh token could be
  // refused after the first had replaced it.
  EXPECT_EQ(service_->requests_to("/auth/v1/token").size(), 1u);
  for (const auto& token : tokens) {
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, *tokens[0]);
  }
  EXPECT_NE(*tokens[0], old_token);
  EXPECT_EQ(state->lock()->session->access_token, *tokens[0]);
}

TEST_F(AccountTest, RefusedRefreshTokenForgetsTheSession) {
  start_service();
  auto state = make_state(store_);
  ASSERT_TRUE(state);
  int notified = 0;
  state->set_status_notifier([&](AccountState&) { ++notified; });
  // If this second notifier took effect, the counts below would read 100 and more, not 1 and 2.
  state->set_status_notifier([&](AccountState&) { notified += 100; });  // ignored
  sign_in(*state, "refused@example.test");
  // The service ends the session without the client knowing. It shows when the expired access
  // token forces a renewal.
  service_->control("POST", "/_test/revoke_sessions", {{"email", "refused@example.test"}});
  clock_.advance(3600s);
  auto token = valid_access_token(*state);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().code(), "unauthorized");
  {
    auto f = state->lock();
    EXPECT_FALSE(f->session);
    EXPECT_EQ(f->phase, AccountPhase::kSignedOut);
    // A refusal by the service is an ordinary end of the session. session_lost is reserved for a
    // refresh token that has gone from the store, as in the second half.
    EXPECT_FALSE(f->session_lost);
  }
  EXPECT_FALSE(store_.entries().contains(std::string(kRefreshTokenEntry)));
  EXPECT_EQ(notified, 1);

  // A refresh token missing from the store drops a later session as lost.
  sign_in(*state, "refused@example.test");
  // An empty entry is read as a missing token, so this simulates a store that has lost it.
  store_.put_for_testing(std::string(kRefreshTokenEntry), "");
  clock_.advance(3600s);
  EXPECT_EQ(valid_access_token(*state).error().code(), "unauthorized");
  EXPECT_TRUE(state->lock()->session_lost);
  EXPECT_EQ(notified, 2);
}

TEST_F(AccountTest, CutOffRepliesKeepTheirStatus) {
  start_service();
  auto state = make_state(store_);
  ASSERT_TRUE(state);
  struct Row {
    int status;
    const char* code;
  };
  // The body would say "reauth_required" if it were whole. Cut off, it cannot be read, so the
  // status alone decides and the 400 becomes "rejected". Even the 200 fails, since it brings no
  // usable tokens.
  for (const Row& row : {Row{400, "rejected"}, Row{429, "rate_limited"}, Row{401, "unauthorized"},
                         Row{503, "server"}, Row{200, "server"}}) {
    SCOPED_TRACE(row.status);
    service_->fail("/auth/v1/token", row.status, R"({"message":"reauth_required","padding":"xxxxxxxx"})",
                   /*cut_off=*/true, 1);
    auto tokens = request_token(*state, "pkce", nlohmann::ordered_json{{"auth_code", "c"}});
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error().code(), row.code);
  }

  // A renewal refused with a cut-off 400 forgets the session, as a whole refusal does.
  sign_in(*state, "cut@example.test");
  // Not even the body's text is needed here: the status 400 is enough to count as a refusal of the
  // refresh token.
  service_->fail("/auth/v1/token", 400, std::string(100, ' '), /*cut_off=*/true, 1);
  clock_.advance(3600s);
  EXPECT_EQ(valid_access_token(*state).error().code(), "unauthorized");
  EXPECT_FALSE(state->lock()->session);
  EXPECT_FALSE(store_.entries().contains(std::string(kRefreshTokenEntry)));
}

TEST_F(AccountTest, ASuccessCutOffInsideItsBodyIsNoAnswer) {
  start_service();
  auto state = signed_in_state(store_, "cut-rest@example.test");
  ASSERT_TRUE(state);
  struct Row {
    const char* name;
    const char* path;
    std::function<AccountResult<vq::json::Value>()> call;
  };
  // Both ways of reading from the backend report a 200 that breaks off as "network", whereas the
  // token request above calls it "server". The partial list must not pass for a short but complete
  // one.
  const std::vector<Row> rows = {
      {"select", "/rest/v1/devices", [&] { return backend_select(*state, "devices?select=id"); }},
      {"rpc", "/rest/v1/rpc/account_state",
       [&] { return backend_rpc(*state, "account_state", nlohmann::ordered_json::object()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    service_->fail(row.path, 200, R"([{"id":"a"},{"id":"b"}])", /*cut_off=*/true, 1);
    auto reply = row.call();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code(), "network");
  }
}

TEST_F(AccountTest, AccountCheckDecidesEachPhase) {
  start_service();
  struct Row {
    std::string name;
    std::string min_version;
    json blocked;
    bool accept_legal;
    bool revoke_device;
    AccountPhase expected;
  };
  // The rows fix the order of the rules as well. The blocked one also has too high a minimum and
  // unaccepted terms, and being blocked wins. The revoked one has accepted the terms on an allowed
  // version, so the device is the one obstacle.
  std::vector<Row> rows = {
      {"needs_terms", "0.0.1", json::array(), false, false, AccountPhase::kNeedsTerms},
      {"ready", "0.0.1", json::array(), true, false, AccountPhase::kReady},
      {"update_required", "9.0.0", json::array(), true, false, AccountPhase::kUpdateRequired},
      {"blocked", "9.0.0", json::array({{{"version", kVersion}, {"reason", "broken sync"}}}), false, false,
       AccountPhase::kBlocked},
      {"device_revoked", "0.0.1", json::array(), true, true, AccountPhase::kDeviceRevoked},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A store of its own for each row keeps tokens and device ids apart. It is declared before the
    // state, which uses it until it is destroyed.
    platform::FakeCredentialStore store;
    auto state = make_state(store);
    ASSERT_TRUE(state);
    std::string email = row.name + "@example.test";
    // Clears the policy the previous row left behind, so that the sign-in and the first check are
    // not affected by it.
    set_policy("0.0.1");
    sign_in(*state, email);
    if (row.accept_legal) accept_all(email);
    if (row.revoke_device) {
      // The device has an id only after a check has registered it, so revoking needs this extra
      // one.
      check_account(*state);
      auto id = state->lock()->device_id;
      ASSERT_TRUE(id);
      service_->control("POST", "/_test/revoke_device", {{"device_id", *id}});
    }
    set_policy(row.min_version, row.blocked);
    // Drops the registration made by that extra check, so the count below covers the deciding
    // check alone.
    service_->control("POST", "/_test/clear_requests");
    check_account(*state);
    // What belongs to readiness appears and disappears together: the device list, the
    // registration, the cache file and the current user. For the revoked row the first check had
    // created the cache, so the second one has to remove it again.
    bool ready = row.expected == AccountPhase::kReady;
    {
      auto f = state->lock();
      EXPECT_EQ(f->phase, row.expected);
      EXPECT_FALSE(f->check_failed);
      EXPECT_EQ(f->devices.empty(), !ready);
      ASSERT_TRUE(f->last_record);
      EXPECT_EQ(f->last_record->pending_legal.empty(), row.accept_legal);
      if (row.expected == AccountPhase::kBlocked) {
        // The release status carries the detail to show: the reason for a block, or the minimum
        // version for a required update.
        EXPECT_EQ(f->release, (ReleaseStatus{ReleaseStatus::Kind::kBlocked, "broken sync"}));
      }
      if (row.expected == AccountPhase::kUpdateRequired) {
        EXPECT_EQ(f->release, (ReleaseStatus{ReleaseStatus::Kind::kBelowMinimum, "9.0.0"}));
      }
    }
    EXPECT_EQ(service_->requests_to("/rest/v1/rpc/register_device").size(), ready ? 1u : 0u);
    EXPECT_EQ(std::filesystem::exists(folder_ / "account-cache.json"), ready);
    EXPECT_EQ(last_status_phase(events_), phase_name(row.expected));
    {
      std::lock_guard lock(users_mutex_);
      EXPECT_EQ(users_.back().has_value(), ready);
    }
  }
  set_policy("0.0.1");
}

TEST_F(AccountTest, CheckFailuresAreRecordedWithTheirCode) {
  start_service();
  auto state = signed_in_state(store_, "failing@example.test");
  ASSERT_TRUE(state);
  // With no phase decided yet, a failed check has nothing to keep and has to settle on kChecking.
  state->lock()->phase.reset();
  struct Row {
    int status;
    std::string body;
    std::string code;
  };
  // The first row succeeds as a request but brings no usable record, which counts as "server". In
  // the last one "device_revoked" arrives as a refusal of the request, so it is recorded as a
  // failure and does not become the phase.
  std::vector<Row> rows = {
      {200, R"({"language":"fr"})", "server"},
      {400, "{}", "rejected"},
      {429, "{}", "rate_limited"},
      {403, R"({"message":"device_revoked"})", "device_revoked"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    // These faults are set without a number of times and would otherwise still apply to the
    // following row.
    service_->control("POST", "/_test/clear_faults");
    service_->fail("/rest/v1/rpc/account_state", row.status, row.body);
    check_account(*state);
    auto f = state->lock();
    EXPECT_EQ(f->phase, AccountPhase::kChecking);
    EXPECT_EQ(f->check_failed, row.code);
  }
  service_->control("POST", "/_test/clear_faults");
  check_account(*state);
  // A check that succeeds clears the recorded failure and decides the phase from the fresh record.
  EXPECT_FALSE(state->lock()->check_failed);
  EXPECT_EQ(state->lock()->phase, AccountPhase::kNeedsTerms);
}

TEST_F(AccountTest, OfflineStartRestoresTheCacheOnlyForItsAccount) {
  start_service();
  std::string account_a;
  {
    auto online = signed_in_state(store_, "offline-a@example.test");
    ASSERT_TRUE(online);
    accept_all("offline-a@example.test");
    // Leaves behind what the offline start depends on: the cache file with a ready record, the
    // refresh token and the device id.
    check_account(*online);
    ASSERT_EQ(online->lock()->phase, AccountPhase::kReady);
    account_a = online->lock()->session->account_id;
  }
  // Restart while the service cannot be reached.
  struct UnreachableClient final : HttpClient {
    Result<HttpResponse> send(const HttpRequest&) override {
      return unexpected(ErrorCode::kNetwork, "Couldn't connect to server");
    }
  };
  auto offline = make_state(store_, std::make_unique<UnreachableClient>());
  ASSERT_TRUE(offline);
  run_startup_session(*offline);
  {
    auto f = offline->lock();
    // The renewal fails for lack of a network, so the session is rebuilt from the cache and marked
    // offline. Its access token is empty because none could be fetched, and the missing network is
    // not shown as a failed check.
    EXPECT_EQ(f->phase, AccountPhase::kReady);
    EXPECT_TRUE(f->offline);
    EXPECT_FALSE(f->check_failed);
    ASSERT_TRUE(f->session);
    EXPECT_EQ(f->session->account_id, account_a);
    EXPECT_EQ(f->session->email, "offline-a@example.test");
    EXPECT_TRUE(f->session->access_token.empty());
    EXPECT_TRUE(f->device_id);
  }
  service_->control("POST", "/_test/clear_faults");

  // Another account signed in: the cache of the first one does not stand in for it.
  auto other = signed_in_state(store_, "offline-b@example.test");
  ASSERT_TRUE(other);
  // A cut-off answer counts as a network failure, the case in which the cache may be consulted.
  // Here its account id is the first account's, so the phase stays at kChecking.
  service_->fail("/rest/v1/rpc/account_state", 200, "{}", true);
  check_account(*other);
  {
    auto f = other->lock();
    EXPECT_EQ(f->phase, AccountPhase::kChecking);
    EXPECT_FALSE(f->offline);
    EXPECT_FALSE(f->last_record);
    EXPECT_NE(f->session->account_id, account_a);
  }
  // The file is still the first account's; the failed check of the second neither used nor
  // replaced it.
  EXPECT_EQ(read_account_cache(folder_ / "account-cache.json")->account_id, account_a);
}

// A link or a FIFO in place of the cache: the check answers and replaces it; the file a link
// pointed to is left as it was.
TEST_F(AccountTest, CacheBehindALinkOrFifoIsReplacedNeverWrittenThrough) {
  start_service();
  auto state = signed_in_state(store_, "hostile@example.test");
  ASSERT_TRUE(state);
  accept_all("hostile@example.test");
  const auto cache = folder_ / "account-cache.json";
  const auto outside = folder_ / "user-file.json";
  check_account(*state);
  // A valid record behind the link: followed, it would be taken for the cache.
  std::filesystem::copy_file(cache, outside);
  // Emptying the original makes sure that a valid record can be found nowhere but behind the link.
  std::filesystem::resize_file(cache, 0);
  const auto outside_size = std::filesystem::file_size(outside);
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "fifo" : "link");
    std::filesystem::remove(cache);
    // Opening a FIFO for reading normally blocks until somebody writes to it. A reader that did
    // not look at the file type could hang here.
    if (fifo)
      ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0);
    else
      std::filesystem::create_symlink(outside, cache);
    EXPECT_FALSE(read_account_cache(cache));
    check_account(*state);
    EXPECT_EQ(state->lock()->phase, AccountPhase::kReady);
    // symlink_status looks at the entry itself. With the ordinary status a link to a regular file
    // would pass as well.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(cache)));
    EXPECT_TRUE(read_account_cache(cache));
  }
  EXPECT_EQ(std::filesystem::file_size(outside), outside_size);
  EXPECT_TRUE(read_account_cache(outside));
}

TEST_F(AccountTest, SignOutRemovesWhatTheAccountKeptLocally) {
  start_service();
  auto state = signed_in_state(store_, "leaving@example.test");
  ASSERT_TRUE(state);
  accept_all("leaving@example.test");
  check_account(*state);
  std::string account_id = state->lock()->session->account_id;
  ASSERT_TRUE(std::filesystem::exists(folder_ / "account-cache.json"));

  auto payload = vq::json::Value::object();
  auto answer = account_sign_out(*state, CommandArgs("account_sign_out", payload));
  ASSERT_TRUE(answer);
  // Sign-out has no data to return, so the answer is a JSON null.
  EXPECT_TRUE(answer->is_null());
  auto logout = service_->requests_to("/auth/v1/logout");
  ASSERT_EQ(logout.size(), 1u);
  // The service is told while the access token is still at hand; a logout sent after the local
  // reset could not carry it.
  EXPECT_TRUE(logout[0]["authorization"].get<bool>());
  EXPECT_TRUE(logout[0]["apikey"].get<bool>());
  auto entries = store_.entries();
  EXPECT_FALSE(entries.contains(std::string(kRefreshTokenEntry)));
  EXPECT_TRUE(entries.contains(device_id_entry(account_id)));  // kept: the device was not revoked
  EXPECT_FALSE(std::filesystem::exists(folder_ / "account-cache.json"));
  EXPECT_EQ(state->lock()->phase, AccountPhase::kSignedOut);
  EXPECT_EQ(last_status_phase(events_), "signed_out");
  {
    std::lock_guard lock(users_mutex_);
    EXPECT_FALSE(users_.back());
  }

  // Signed in again on a revoked device: sign-out also forgets that device's id.
  sign_in(*state, "leaving@example.test");
  // This check finds the stored device id and puts it back into the state, from where the next
  // line revokes it.
  check_account(*state);
  service_->control("POST", "/_test/revoke_device", {{"device_id", *state->lock()->device_id}});
  check_account(*state);
  ASSERT_EQ(state->lock()->phase, AccountPhase::kDeviceRevoked);
  sign_out(*state);
  // A revoked id is of no further use. Kept, it would be offered again at the next registration.
  EXPECT_FALSE(store_.entries().contains(device_id_entry(account_id)));
}

TEST_F(AccountTest, BackgroundChangeWaitsForTheReadingToEnd) {
  start_service();
  auto state = signed_in_state(store_, "reader@example.test");
  ASSERT_TRUE(state);
  accept_all("reader@example.test");
  check_account(*state);
  ASSERT_EQ(state->lock()->phase, AccountPhase::kReady);
  // Right after a check nothing is due. The watch becomes due at 300 s and not at 299 s, whereas
  // regaining the focus warrants a refresh earlier, as the check at 299 s shows.
  EXPECT_FALSE(account_watch_due(*state));
  clock_.advance(299s);
  EXPECT_TRUE(account_focus_refresh_due(*state));
  EXPECT_FALSE(account_watch_due(*state));
  clock_.advance(1s);
  EXPECT_TRUE(account_watch_due(*state));

  service_->control("POST", "/_test/revoke_device", {{"device_id", *state->lock()->device_id}});
  reading_ = true;
  size_t published = events_.emitted().size();
  // The check finds the revocation but parks it in deferred_phase, because reading_ is true. No
  // status is published either, so nothing on the screen changes under the reader.
  run_account_watch(*state);
  EXPECT_EQ(state->lock()->phase, AccountPhase::kReady);
  EXPECT_EQ(state->lock()->deferred_phase, AccountPhase::kDeviceRevoked);
  EXPECT_EQ(events_.emitted().size(), published);
  // The watch counts as a check, so its time starts again even though its result is held back.
  EXPECT_FALSE(account_focus_refresh_due(*state));

  // Applies the parked phase without asking the hook, which still reports a reading here. The
  // return value tells whether there was something to apply, so a second call gives false.
  EXPECT_TRUE(apply_deferred_phase_on_reader_closed(*state));
  EXPECT_EQ(state->lock()->phase, AccountPhase::kDeviceRevoked);
  EXPECT_FALSE(state->lock()->deferred_phase);
  EXPECT_FALSE(apply_deferred_phase_on_reader_closed(*state));
}

TEST_F(AccountTest, StartupWithoutAReadableStoreSendsNothing) {
  start_service();
  auto state = make_state(store_);
  ASSERT_TRUE(state);
  store_.fail_always();
  run_startup_session(*state);
  // A store that cannot be read is not the same as an empty one. Showing "signed out" here would
  // be wrong for a user whose token is still stored, so the phase stays at kChecking with the
  // cause beside it.
  EXPECT_EQ(state->lock()->phase, AccountPhase::kChecking);
  EXPECT_EQ(state->lock()->check_failed, "credential_store");
  EXPECT_TRUE(service_->requests_to("/auth/v1/token").empty());
  EXPECT_EQ(last_status_phase(events_), "checking");

  store_.heal();
  run_startup_session(*state);
  // The same store, readable again, turns out to be empty, and that does decide on signed out.
  EXPECT_EQ(state->lock()->phase, AccountPhase::kSignedOut);
  EXPECT_EQ(last_status_phase(events_), "signed_out");
}

// A keyring daemon that restarts mid-session comes back locked. Nothing in the background asks the
// user to unlock it: the check, a renewal and the next start find the store unavailable, keep the
// session and what is stored, and register no new device; a sign-out, which the user asked for,
// may ask.
TEST_F(AccountTest, ALockedStoreAsksOnlyWhenTheUserIsThere) {
  start_service();
  auto state = signed_in_state(store_, "locked@example.test");
  ASSERT_TRUE(state);
  accept_all("locked@example.test");
  check_account(*state);
  ASSERT_EQ(state->lock()->phase, AccountPhase::kReady);
  const auto stored = store_.entries();
  // Marks where the calls made under the lock begin, so the loop further down can skip the earlier
  // ones.
  const size_t calls_before = store_.calls().size();
  const size_t registrations = service_->requests_to("/rest/v1/rpc/register_device").size();
  const size_t renewals = service_->requests_to("/auth/v1/token").size();
  store_.lock_store();

  check_account(*state);  // the access token is still valid: only the device id is read
  EXPECT_EQ(state->lock()->check_failed, "credential_store");
  // The failure is recorded beside the phase and does not replace it: an account that was ready
  // stays usable.
  EXPECT_EQ(state->lock()->phase, AccountPhase::kReady);
  EXPECT_EQ(service_->requests_to("/rest/v1/rpc/register_device").size(), registrations);
  clock_.advance(3600s);
  auto renewed = valid_access_token(*state);
  ASSERT_FALSE(renewed);
  EXPECT_EQ(renewed.error().code(), "credential_store");
  // Without the stored refresh token there is nothing to send, so the renewal fails before
  // reaching the service.
  EXPECT_EQ(service_->requests_to("/auth/v1/token").size(), renewals);
  ASSERT_TRUE(state->lock()->session);
  // Plays the next start of the program on the same locked store.
  auto next = make_state(store_);
  ASSERT_TRUE(next);
  EXPECT_EQ(refresh_token_lookup(*next), RefreshTokenLookup::kUnavailable);

  EXPECT_EQ(store_.prompts(), 0u);
  EXPECT_TRUE(store_.locked());
  EXPECT_EQ(store_.entries(), stored);
  const auto calls = store_.calls();
  // Checks the calls one by one, since a prompt that was allowed but did not come up would not
  // show in the counter.
  for (size_t i = calls_before; i < calls.size(); ++i)
    EXPECT_EQ(calls[i].prompt, platform::UnlockPrompt::kNever) << calls[i].op << " " << calls[i].name;

  sign_out(*state);
  // One prompt unlocks the store for the sign-out, and the token is really removed, not just
  // forgotten in memory.
  EXPECT_EQ(store_.prompts(), 1u);
  EXPECT_FALSE(store_.entries().contains(std::string(kRefreshTokenEntry)));
  store_.lock_store();
  sign_in(*state, "locked@example.test");  // and so may signing in
  EXPECT_EQ(store_.prompts(), 2u);
  EXPECT_TRUE(store_.entries().contains(std::string(kRefreshTokenEntry)));
}

TEST_F(AccountTest, AStoreThatCannotWriteKeepsTheSessionForTheNextStart) {
  start_service();
  {
    auto first = signed_in_state(store_, "full@example.test");
    ASSERT_TRUE(first);
    accept_all("full@example.test");
  }
  // The sign-in itself used the token endpoint, so later counts are compared with this number and
  // not with zero.
  const size_t renewals = service_->requests_to("/auth/v1/token").size();
  const std::string stored = store_.entries().at(std::string(kRefreshTokenEntry));

  // A full disk: the store still reads but takes no write. The stored token is not spent on a
  // renewal whose successor would be lost; the phase is that of an unavailable store.
  store_.refuse_writes(true);
  auto full = make_state(store_);
  ASSERT_TRUE(full);
  run_startup_session(*full);
  EXPECT_EQ(full->lock()->phase, AccountPhase::kChecking);
  EXPECT_EQ(full->lock()->check_failed, "credential_store");
  // No renewal was sent, so the stored token is unspent and still works for the next state once
  // writes succeed again.
  EXPECT_EQ(service_->requests_to("/auth/v1/token").size(), renewals);
  EXPECT_EQ(store_.entries().at(std::string(kRefreshTokenEntry)), stored);

  store_.refuse_writes(false);
  auto again = make_state(store_);
  ASSERT_TRUE(again);
  run_startup_session(*again);
  EXPECT_EQ(again->lock()->phase, AccountPhase::kReady);
  ASSERT_TRUE(again->lock()->session);
  EXPECT_EQ(again->lock()->session->email, "full@example.test");
}

TEST_F(AccountTest, ResultsOfAnEndedSessionAreNotStored) {
  start_service();
  std::unique_ptr<AccountState> state;
  // A sign-out while the check waits for "account_state": the check stores nothing.
  state = make_state(
      store_, std::make_unique<HookedHttpClient>("rpc/account_state", [&] { forget_session(*state); }));
  ASSERT_TRUE(state);
  sign_in(*state, "ended@example.test");
  // Called directly, not through check_account, so that the test sees the error the check ends
  // with.
  auto outcome = sync_account(*state);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code(), "unauthorized");
  EXPECT_FALSE(state->lock()->last_record);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "account-cache.json"));

  // A sign-out while a renewal is under way: the renewed session does not come back.
  std::unique_ptr<AccountState> renewing;
  renewing = make_state(store_, std::make_unique<HookedHttpClient>("grant_type=refresh_token",
                                                                   [&] { forget_session(*renewing); }));
  ASSERT_TRUE(renewing);
  sign_in(*renewing, "ended@example.test");
  // Makes the access token expire, so the next call has to renew and runs into the hook.
  clock_.advance(3600s);
  auto token = valid_access_token(*renewing);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().code(), "unauthorized");
  EXPECT_FALSE(renewing->lock()->session);
  // Checking the session in memory is not enough: a refresh token written after the sign-out would
  // bring the account back at the next start.
  EXPECT_FALSE(store_.entries().contains(std::string(kRefreshTokenEntry)));
}

TEST_F(AccountTest, ALateCheckNeverSettlesOverASessionBegunMeanwhile) {
  start_service();
  // A check of "late" that finished before, so the account cache holds a ready "late" and the
  // store its device id.
  std::string late_id;
  {
    auto earlier = signed_in_state(store_, "late@example.test");
    ASSERT_TRUE(earlier);
    accept_all("late@example.test");
    check_account(*earlier);
    ASSERT_EQ(earlier->lock()->phase, AccountPhase::kReady);
    ASSERT_TRUE(std::filesystem::exists(folder_ / "account-cache.json"));
    late_id = earlier->lock()->session->account_id;
  }
  // Kept for comparison: a late check must not overwrite or delete the device id of its own
  // account either.
  const std::string late_device = store_.entries().at(device_id_entry(late_id));
  struct Row {
    const char* name;
    bool sign_out_first;    // a sign-out before the new sign-in
    const char* new_email;  // who signs in while "account_state" is under way
    bool answer_cut_off;    // the late answer breaks off: a network failure
  };
  // In the first two rows another account is signed in when the answer arrives. In the third it is
  // the same account in a new session, and the answer breaks off, which would normally bring in
  // the cached ready phase. Comparing account ids would let that one through, so the sessions
  // themselves have to be told apart.
  const Row rows[] = {
      {"unauthorized over a new session", true, "other@example.test", false},
      {"another account's record beside the new session", false, "other@example.test", false},
      {"cached phase over a new session of the same account", true, "late@example.test", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<AccountState> state;
    state = make_state(store_, std::make_unique<HookedHttpClient>("rpc/account_state", [&] {
                         if (row.sign_out_first) forget_session(*state);
                         sign_in(*state, row.new_email);
                       }));
    ASSERT_TRUE(state);
    sign_in(*state, "late@example.test");
    // Cut off once, for the late check alone. This is the failure that leads to the cache.
    if (row.answer_cut_off) service_->fail("/rest/v1/rpc/account_state", 200, "{}", /*cut_off=*/true, 1);
    check_account(*state);
    auto f = state->lock();
    ASSERT_TRUE(f->session);
    EXPECT_EQ(f->session->email, row.new_email);
    // What the old check found out belongs to the old session. The new one keeps the state its
    // sign-in gave it, with no record, device or failure attached.
    EXPECT_EQ(f->phase, AccountPhase::kChecking) << "the new session waits for its own check";
    EXPECT_FALSE(f->last_record);
    EXPECT_FALSE(f->device_id);
    EXPECT_TRUE(f->devices.empty());
    EXPECT_FALSE(f->offline);
    EXPECT_FALSE(f->check_failed);
    EXPECT_EQ(store_.entries().at(device_id_entry(late_id)), late_device);
  }
}

TEST_F(AccountTest, ARefusedRenewalKeepsASignInThatStoredItsSessionMeanwhile) {
  start_service();
  std::unique_ptr<AccountState> state;
  std::thread other;
  std::mutex m;
  std::condition_variable cv;
  bool in_write = false;
  // The service refuses the renewal. Before the renewal acts on that, a sign-in on another thread
  // is writing its own refresh token: the write waits (bounded) inside the store, so the renewal
  // looks at the session while the sign-in is halfway through.
  state = make_state(store_, std::make_unique<HookedHttpClient>(
                                 "grant_type=refresh_token",
                                 [&] {
                                   // Set from within the hook, so it catches the write of the
                                   // second sign-in and not that of the first.
                                   store_.on_next_set([&](std::string_view) {
                                     std::unique_lock lock(m);
                                     in_write = true;
                                     cv.notify_all();
                                     // The condition is false for good, so this is a fixed pause
                                     // of 500 ms. Waiting releases m, which lets the thread with
                                     // the renewal see in_write and carry on meanwhile.
                                     cv.wait_for(lock, 500ms, [] { return false; });
                                   });
                                   other = std::thread([&] { sign_in(*state, "second@example.test"); });
                                   std::unique_lock lock(m);
                                   // Returns to the renewal once the other sign-in is inside its
                                   // write. The bound of 10 s turns a sign-in that does not get
                                   // there into a failed assertion rather than a hang.
                                   cv.wait_for(lock, 10s, [&] { return in_write; });
                                 },
                                 /*after_reply=*/true));
  ASSERT_TRUE(state);
  sign_in(*state, "refused-late@example.test");
  service_->control("POST", "/_test/revoke_sessions", {{"email", "refused-late@example.test"}});
  clock_.advance(3600s);
  auto token = valid_access_token(*state);
  // Joined before in_write and the session are read, so the sign-in is complete by then.
  other.join();
  ASSERT_TRUE(in_write);
  auto f = state->lock();
  ASSERT_TRUE(f->session) << "the new sign-in is not signed out";
  EXPECT_EQ(f->session->email, "second@example.test");
  // The caller gets the token of the new session, not an error: the refusal concerned a refresh
  // token that is no longer the current one.
  ASSERT_TRUE(token) << token.error().code();
  EXPECT_EQ(*token, f->session->access_token);
  EXPECT_TRUE(store_.entries().contains(std::string(kRefreshTokenEntry)))
      << "the new sign-in's refresh token is kept";
}

TEST_F(AccountTest, RepliesOverTheBoundCountAsUnreadable) {
  start_service();
  auto state = signed_in_state(store_, "long@example.test");
  ASSERT_TRUE(state);
  auto rpc = [&] {
    auto r = backend_rpc(*state, "account_state", nlohmann::ordered_json::object());
    return r ? std::string("ok") : std::string(r.error().code());
  };
  auto select = [&] {
    auto r = backend_select(*state, "devices?select=id");
    return r ? std::string("ok") : std::string(r.error().code());
  };
  struct Row {
    const char* name;
    const char* path;
    int status;
    const char* body;
    size_t bytes;
    std::function<std::string()> call;
    const char* expected;
  };
  // The cap itself is still allowed. One byte more makes a success count as "network", since its
  // content is not used. A refusal keeps its status but loses its message, so the 403 becomes
  // "server" and not "device_revoked".
  const Row rows[] = {
      {"rpc at the bound", "/rest/v1/rpc/account_state", 200, "null", kServiceReplyCap, rpc, "ok"},
      {"rpc over the bound", "/rest/v1/rpc/account_state", 200, "null", kServiceReplyCap + 1, rpc, "network"},
      {"select over the bound", "/rest/v1/devices", 200, "[]", kServiceReplyCap + 1, select, "network"},
      {"refusal over the bound", "/rest/v1/rpc/account_state", 403, R"({"message":"device_revoked"})",
       kServiceReplyCap + 1, rpc, "server"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Goes to the control address directly in order to pass pad_to, which lengthens the reply to
    // the given number of bytes.
    service_->control("POST", "/_test/fail",
                      {{"path", row.path},
                       {"status", row.status},
                       {"body", row.body},
                       {"pad_to", row.bytes},
                       {"times", 1}});
    EXPECT_EQ(row.call(), row.expected);
  }
}

TEST_F(AccountTest, ARenewalRacingASignInNeverKeepsTheOldAccountsToken) {
  start_service();
  auto state = signed_in_state(store_, "first@example.test");
  ASSERT_TRUE(state);
  const std::string first = state->lock()->session->account_id;
  clock_.advance(3600s);

  // While the renewal writes its refresh token, another account signs in on another thread. The
  // write waits (bounded) for that sign-in to finish; the sign-in must not slip in between the
  // renewal's check and its write.
  std::thread other;
  std::mutex m;
  std::condition_variable cv;
  bool signed_in = false;
  store_.on_next_set([&](std::string_view name) {
    // The hook waits for the refresh token's write. Any other name returns at once and starts no
    // thread.
    if (name != kRefreshTokenEntry) return;
    other = std::thread([&] {
      sign_in(*state, "second@example.test");
      std::lock_guard lock(m);
      signed_in = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    // If the sign-in could run in between, it would finish within this second, and the write that
    // follows would put the old account's token over the new one. When the sign-in is held back,
    // the wait simply runs out.
    cv.wait_for(lock, 1s, [&] { return signed_in; });
  });
  (void)valid_access_token(*state);
  other.join();
  const std::string second = state->lock()->session->account_id;
  // Makes sure that the sign-in did take over the session; otherwise the last comparison would
  // prove nothing.
  ASSERT_NE(second, first);

  // The stored refresh token is the second account's: the next renewal keeps that account.
  clock_.advance(3600s);
  // The session in memory already names the second account, so the test forces a renewal from the
  // stored token, which would reveal a token of the first.
  ASSERT_TRUE(valid_access_token(*state));
  EXPECT_EQ(state->lock()->session->account_id, second);
}

TEST_F(AccountTest, UnusableRegistrationFailsTheCheckAndKeepsTheStoredId) {
  start_service();
  auto state = signed_in_state(store_, "register@example.test");
  ASSERT_TRUE(state);
  accept_all("register@example.test");
  std::string account_id = state->lock()->session->account_id;
  store_.put_for_testing(device_id_entry(account_id), "word");  // no UUID: sent as null
  check_account(*state);
  ASSERT_EQ(state->lock()->phase, AccountPhase::kReady);
  auto sent = service_->requests_to("/rest/v1/rpc/register_device");
  ASSERT_EQ(sent.size(), 1u);
  // An entry that is no UUID is sent as null, which asks for a new device, and the id in the
  // answer replaces it in the store.
  EXPECT_TRUE(json::parse(sent[0]["body"].get<std::string>())["p_device_id"].is_null());
  std::string stored = store_.entries().at(device_id_entry(account_id));
  EXPECT_TRUE(is_uuid_text(stored));
  // A number, a null and a text one character short of a UUID. Each arrives with status 200, so
  // the content has to be checked; storing it would lose the id that still works.
  for (std::string reply : {"5", "null", "\"123e4567-e89b-12d3-a456-42661417400\""}) {
    SCOPED_TRACE(reply);
    service_->control("POST", "/_test/clear_faults");
    service_->fail("/rest/v1/rpc/register_device", 200, reply);
    check_account(*state);
    EXPECT_EQ(state->lock()->check_failed, "server");
    EXPECT_EQ(store_.entries().at(device_id_entry(account_id)), stored);
  }
}

TEST(DeviceListTest, ReplyRules) {
  const std::string id = "123e4567-e89b-12d3-a456-426614174000";
  // A complete device whose members a row can override or extend, so each row states just what is
  // different about it.
  auto device = [&](json extra = json::object()) {
    json d = {{"id", id},
              {"name", "pc"},
              {"os", "Linux (x86_64)"},
              {"app_version", "0.1.0"},
              {"last_seen_at", "t"}};
    for (auto& [k, v] : extra.items()) d[k] = v;
    return d;
  };
  // The entries all have the same id. The list of 100 is accepted nevertheless, so repeated ids
  // are no reason to refuse a reply.
  auto many = [&](size_t n) {
    json a = json::array();
    for (size_t i = 0; i < n; ++i) a.push_back(device());
    return a;
  };
  // The version may come under either name, but an entry with both is refused, as it is unclear
  // which one counts.
  json renamed = device();
  renamed.erase("app_version");
  renamed["appVersion"] = "0.1.0";
  json both = device({{"appVersion", "0.1.0"}});
  json no_os = device();
  no_os.erase("os");
  struct Row {
    std::string name;
    json reply;
    std::optional<size_t> count;
  };
  // 100 devices are accepted and 101 refused, not shortened. One bad entry, such as an empty name
  // or a time of 41 bytes, refuses the reply as a whole. An entry may also be an array of the five
  // values in fixed order, but the reply itself has to be an array.
  std::vector<Row> rows = {
      {"one", json::array({device()}), 1},
      {"100", many(100), 100},
      {"101", many(101), std::nullopt},
      {"empty name", json::array({device({{"name", ""}})}), std::nullopt},
      {"41-byte last seen", json::array({device({{"last_seen_at", std::string(41, 't')}})}), std::nullopt},
      {"appVersion", json::array({renamed}), 1},
      {"both names", json::array({both}), std::nullopt},
      {"no os", json::array({no_os}), std::nullopt},
      {"positional", json::array({json::array({id, "pc", "Linux", "0.1.0", "t"})}), 1},
      {"object reply", device(), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto value = vq::json::parse(row.reply.dump());
    ASSERT_TRUE(value);
    auto list = read_device_list(*value);
    // Turns a refusal into an empty optional, so that it is not confused with a list that was read
    // and has no entries.
    EXPECT_EQ(list ? std::optional<size_t>(list->size()) : std::nullopt, row.count);
  }
}

}  // namespace
}  // namespace vq::account
