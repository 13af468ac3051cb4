// Sign-in (browser and e-mailed code), legal texts, devices, language, export and deletion, run
// against the real local account service on a loopback port.
#include "vq/desktop/account/account_signin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "vq/core/encoding.h"
#include "vq/desktop/account/account_check.h"
#include "vq/desktop/account/account_devices.h"
#include "vq/desktop/account/account_export.h"
#include "vq/desktop/account/account_legal.h"
#include "vq/desktop/account/account_otp.h"
#include "vq/desktop/account/account_service.h"
#include "vq/platform/deep_links.h"
#include "vq/platform/fake_credential_store.h"
#include "vq/testing/hooked_http_client.h"
#include "vq/testing/local_account_service.h"
#include "vq/testing/recording_event_sink.h"

namespace vq::account {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::HookedHttpClient;
using testing::local_account_config;
using testing::LocalAccountService;
using testing::RecordingEventSink;

// The same scheme goes to the link recogniser and to the callback parser. The expected authorize
// URL and the rows of the link table spell it out as literals, so a change here has to be made
// there as well.
constexpr const char* kScheme = "velmora-quilex";
// A well-formed UUID that plays several parts: the code in a callback link, the account id of a
// hand-made session and the base from which malformed codes and device ids are cut or extended.
const std::string kUuid = "123e4567-e89b-12d3-a456-426614174000";
// Unpadded base64url turns 32 bytes into 43 characters, so this string has the shape of a genuine
// state. A callback carrying it gets past the format check and is refused in the comparison with
// the pending state.
const std::string kState43(43, 'A');

// Plays the browser and its user: asks the service's authorize page, which asks for an address,
// answers its form with one and keeps where the service then sends the user.
class TestBrowser final : public BrowserLauncher {
 public:
  // Keeps a plain pointer without owning the service, so the service has to stay alive for as long
  // as open can be called.
  explicit TestBrowser(LocalAccountService* service) : service_(service) {}
  // Records the call before looking at the fail switch, so a test can still see the address that a
  // failed start was given. A successful visit makes two requests: the bare authorize path, whose
  // page is kept in form, and the same path with an address appended, whose location header
  // becomes redirect.
  Result<void> open(std::string_view browser, const std::string& url) override {
    browsers.emplace_back(browser);
    urls.push_back(url);
    if (fail) return unexpected(ErrorCode::kUnavailable, "no browser");
    // control takes a path, so the service's base address is cut off the front. This relies on url
    // beginning with that address; substr would throw for a url shorter than it.
    std::string path = url.substr(service_->url().size());
    auto page = service_->control("GET", path);
    form = page.body;
    // An answer that redirects at once ends the visit here, and redirect keeps whatever it held
    // before.
    if (page.header("location")) return {};
    // The appended login_hint has the effect of submitting the form with an address; %40 is the
    // encoded @. Without a location header redirect becomes empty, which the browser test asserts
    // against.
    redirect = service_->control("GET", path + "&login_hint=google.user%40example.test")
                   .header("location")
                   .value_or("");
    return {};
  }
  std::vector<std::string> browsers;
  std::vector<std::string> urls;
  std::string redirect;
  std::string form;
  bool fail = false;

 private:
  LocalAccountService* service_;
};

// Runs one command on arguments written as nlohmann JSON. They are dumped to text and parsed again
// into the program's own JSON value, from which CommandArgs reads. Both payload and reader are
// locals that last until the command has returned. A command called without args gets an empty
// object, not null.
CommandResult call(CommandResult (*command)(AccountState&, const CommandArgs&), AccountState& state,
                   const char* name, json args = json::object()) {
  auto payload = *vq::json::parse(args.dump());
  CommandArgs reader(name, payload);
  return command(state, reader);
}

// Folds a result into one string, so that a single EXPECT_EQ covers both outcomes and prints the
// actual error on a mismatch. The value of a success is dropped; tests that need it keep the
// result itself.
std::string failure(const CommandResult& r) { return r ? "ok" : r.error().message; }

class SignInTest : public testing::LocalAccountServiceTest {
 protected:
  void SetUp() override {
    // A fatal assertion inside the base SetUp returns from that function alone. The macro stops
    // this one too, before service_ is used.
    ASSERT_NO_FATAL_FAILURE(LocalAccountServiceTest::SetUp());
    // A minimum of 0.0.1 and an empty block list keep the release rules out of these tests, so the
    // phase after a check depends on terms and device.
    service_->control("POST", "/_test/policy",
                      {{"app", "quilex"}, {"min_version", "0.0.1"}, {"blocked_versions", json::array()}});
    AccountConfig c = local_account_config(service_->url(), folder_);
    AccountHooks hooks;
    // Pauses between retries return at once, so no test spends real time on them.
    hooks.sleep = [](std::chrono::milliseconds) {};
    // The HTTP client is a real one, while store, events and clock belong to the fixture and are
    // steered by tests after the state exists. Advancing clock_ therefore ages pending sign-ins
    // and deletion checks without waiting.
    auto made = AccountState::create(c, make_curl_http_client({"vq-test", 10s, 5s}), store_, events_, clock_,
                                     std::move(hooks));
    ASSERT_TRUE(made);
    state_ = std::move(made).value();
    browser_ = std::make_unique<TestBrowser>(service_.get());
  }
  // account_start_google takes a browser launcher besides state and arguments, so it does not fit
  // call. The browser name is passed on unchecked, which lets a test send an unknown one.
  CommandResult start_google(const std::string& browser) {
    auto payload = *vq::json::parse(json{{"browser", browser}}.dump());
    CommandArgs args("account_start_google", payload);
    return account_start_google(*state_, *browser_, args);
  }
  // Delivers a link as a second start of the program hands it over.
  void deliver(const std::string& link) {
    auto handed = platform::deep_link_from_args({"velmora-quilex", link}, {kScheme});
    // A failure here ends deliver alone; the calling test goes on and shows the missing effect in
    // its own expectations.
    ASSERT_TRUE(handed) << "not a deep link";
    // One worker and a join make the delivery synchronous. Once deliver returns, state, events and
    // shown_ can be read without racing the handling of the link.
    TaskPool workers("signin-test", 1);
    handle_deep_link(*state_, workers, *handed, [this] { ++shown_; });
    workers.join();
  }
  // The lock is a temporary that ends with the statement, so the caller gets a copy and holds
  // nothing while it compares.
  std::optional<CallbackRejection> last_rejection() { return state_->lock()->last_rejection; }

  std::string code_for(const std::string& email) {
    // Stands in for the mailbox by asking the service which code it issued. The address is encoded
    // because it travels in a query, where a bare + would read as a space.
    auto reply = json::parse(service_->control("GET", "/_test/otp?email=" + form_urlencode(email)).body);
    return reply.value("code", "");
  }
  // A signed-in, ready account through the e-mailed code.
  void sign_in_ready(const std::string& email) {
    ASSERT_EQ(failure(call(account_email_send, *state_, "account_email_send", {{"email", email}})), "ok");
    ASSERT_EQ(
        failure(call(account_email_verify, *state_, "account_email_verify", {{"code", code_for(email)}})),
        "ok");
    // Accepting the texts on the service leaves the local record behind, so a check has to follow.
    // It fetches the new record and moves the phase on from kNeedsTerms; without this step the
    // assertion on kReady would fail.
    service_->control("POST", "/_test/accept_all", {{"email", email}});
    check_account(*state_);
    ASSERT_EQ(state_->lock()->phase, AccountPhase::kReady);
  }

  ManualClock clock_;
  RecordingEventSink events_;
  platform::FakeCredentialStore store_;
  // Members are destroyed in reverse order, so state_ goes before the store, event sink and clock
  // it was created with. It has to stay declared after them.
  std::unique_ptr<AccountState> state_;
  std::unique_ptr<TestBrowser> browser_;
  int shown_ = 0;
};

// Rows with two faults fix the order of the checks: an unknown foo outranks the error beside it,
// and an error outranks a code and state that are both in order. Rejections are compared by name,
// so a mismatch prints words, not numbers.
TEST(CallbackLinkTest, EveryFormIsJudgedByItsFirstFault) {
  using R = CallbackRejection;
  const std::string good = "velmora-quilex://auth/callback?code=" + kUuid + "&state=" + kState43;
  // good has 122 characters and "&error_description=" has 19, so 371 x's bring the link to exactly
  // 512. At that length it is still read and refused for its content; one more x makes it too
  // long.
  std::string at_limit = good + "&error_description=" + std::string(512 - good.size() - 19, 'x');
  struct Row {
    std::string link;
    std::optional<R> expected;  // none: accepted
  };
  // The scheme is matched without regard to case, but host and path are compared exactly: "Auth",
  // a port, a user name or a trailing slash make the link no callback. Parameters may come in
  // either order, and a bare "#" already counts as a fragment. In the last row %3D decodes to "=",
  // which gives 43 characters with one outside the base64url alphabet.
  std::vector<Row> rows = {
      {good, std::nullopt},
      {"VELMORA-QUILEX://auth/callback?code=" + kUuid + "&state=" + kState43, std::nullopt},
      {"velmora-quilex://auth/callback?state=" + kState43 + "&code=" + kUuid, std::nullopt},
      {"velmora-quilex://auth/callback?code=123E4567-E89B-12D3-A456-426614174000&state=" + kState43,
       std::nullopt},
      {at_limit, R::kProviderError},
      {at_limit + "x", R::kTooLong},
      {"not a url", R::kNotCallback},
      {"https://auth/callback?code=" + kUuid + "&state=" + kState43, R::kNotCallback},
      {"velmora-quilex://Auth/callback?code=" + kUuid + "&state=" + kState43, R::kNotCallback},
      {"velmora-quilex://auth/callback/?code=" + kUuid + "&state=" + kState43, R::kNotCallback},
      {"velmora-quilex://auth:80/callback?code=" + kUuid + "&state=" + kState43, R::kNotCallback},
      {"velmora-quilex://me@auth/callback?code=" + kUuid + "&state=" + kState43, R::kNotCallback},
      {"velmora-quilex://auth/delete?lang=es", R::kNotCallback},
      {good + "#", R::kFragment},
      {good + "&token_hash=abc", R::kTokenParam},
      {good + "&access_token=abc", R::kTokenParam},
      {"velmora-quilex://auth/callback?error=x&foo=y", R::kUnexpectedParam},
      {good + "&=x", R::kUnexpectedParam},
      {good + "&code=" + kUuid, R::kDuplicateParam},
      {good + "&error=access_denied", R::kProviderError},
      {"velmora-quilex://auth/callback?code=" + kUuid, R::kMissingParam},
      {"velmora-quilex://auth/callback", R::kMissingParam},
      {"velmora-quilex://auth/callback?code=" + kUuid.substr(1) + "&state=" + kState43, R::kBadCode},
      {"velmora-quilex://auth/callback?code=" + kUuid + "&state=" + std::string(42, 'A') + "%3D",
       R::kBadState},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    auto got = parse_callback_link(row.link, kScheme);
    if (!row.expected) {
      EXPECT_TRUE(std::holds_alternative<CallbackParams>(got));
    } else {
      ASSERT_TRUE(std::holds_alternative<CallbackRejection>(got));
      EXPECT_EQ(callback_rejection_name(std::get<CallbackRejection>(got)),
                callback_rejection_name(*row.expected));
    }
  }
  // Guards the arithmetic for at_limit. If the length slipped from 512, the two boundary rows
  // would no longer sit on either side of the limit.
  EXPECT_EQ(at_limit.size(), 512u);
}

TEST_F(SignInTest, BrowserSignInEndsThroughTheDeepLinkOfASecondStart) {
  // An unknown name is refused before anything starts: no page is opened and no pending sign-in is
  // left behind.
  EXPECT_EQ(failure(start_google("Edge")), "unknown browser");
  EXPECT_TRUE(browser_->urls.empty());
  EXPECT_FALSE(state_->lock()->pending);

  ASSERT_EQ(failure(start_google("default")), "ok");
  ASSERT_EQ(browser_->urls.size(), 1u);
  // Copied out, since the lock ends with this statement and the accepted callback later clears the
  // pending entry.
  std::string pending_state = state_->lock()->pending->state;
  const std::string& url = browser_->urls[0];
  // The state travels inside redirect_to, which is percent-encoded as a whole (%3F is ?, %3D is
  // =), so it comes back as part of the callback address. The challenge that follows varies with
  // each start, which is why the test compares the beginning and the end separately.
  EXPECT_TRUE(url.starts_with(
      service_->url() +
      "/auth/v1/authorize?provider=google&redirect_to=velmora-quilex%3A%2F%2Fauth%2Fcallback%3Fstate%3D" +
      pending_state + "&code_challenge="))
      << url;
  EXPECT_TRUE(url.ends_with("&code_challenge_method=s256"));
  ASSERT_FALSE(browser_->redirect.empty());
  // The first answer is the page that asks for the address, with the request kept in its form.
  EXPECT_NE(browser_->form.find(R"(name="login_hint")"), std::string::npos) << browser_->form;
  EXPECT_NE(browser_->form.find(R"(name="code_challenge_method" value="s256")"), std::string::npos);

  deliver(browser_->redirect);
  EXPECT_EQ(shown_, 1);
  {
    // The block gives the lock back before the next deliver, which waits for a worker handling the
    // same state.
    auto f = state_->lock();
    ASSERT_TRUE(f->session);
    EXPECT_EQ(f->session->provider, "google");
    // The callback also runs the account check. This new account has not accepted the legal texts,
    // so it stops at kNeedsTerms and not at kReady.
    EXPECT_EQ(f->phase, AccountPhase::kNeedsTerms);
    EXPECT_FALSE(f->pending);
  }
  // The same callback a second time finds nothing pending.
  deliver(browser_->redirect);
  EXPECT_EQ(last_rejection(), CallbackRejection::kNoPending);
  // The refusal is counted, and the callback passed by deliver does not run a second time.
  EXPECT_EQ(state_->lock()->rejections, 1u);
  EXPECT_EQ(shown_, 1);

  // A browser that cannot start keeps the new pending sign-in.
  browser_->fail = true;
  EXPECT_EQ(failure(start_google("chrome")), "could not open the browser");
  // The accepted callback used up the first entry, so the one found here was made by the start
  // whose browser failed.
  EXPECT_TRUE(state_->lock()->pending);
}

TEST_F(SignInTest, StaleOrForgedCallbacksAreRefusedForEachCause) {
  ASSERT_EQ(failure(start_google("default")), "ok");
  std::string good = browser_->redirect;
  std::string pending_state = state_->lock()->pending->state;
  std::string forged = good;
  // Swaps the 43 characters of the real state for kState43 and leaves the code as it was, so the
  // state is the one fault in the link.
  forged.replace(forged.find(pending_state), 43, kState43);

  deliver(forged);
  EXPECT_EQ(last_rejection(), CallbackRejection::kStateMismatch);
  EXPECT_TRUE(state_->lock()->pending);  // the right flow can still finish
  // The state in this link is right, but the fragment is found before the state is compared. The
  // pending entry survives this refusal too, or the next delivery would report kNoPending and not
  // kExpired.
  deliver(good + "#x");
  EXPECT_EQ(last_rejection(), CallbackRejection::kFragment);

  // After 601 s the pending sign-in is too old. Refusing it also drops it, so the same link
  // reports kExpired the first time and kNoPending the second.
  clock_.advance(601s);
  deliver(good);
  EXPECT_EQ(last_rejection(), CallbackRejection::kExpired);
  EXPECT_FALSE(state_->lock()->pending);
  deliver(good);
  EXPECT_EQ(last_rejection(), CallbackRejection::kNoPending);
  EXPECT_FALSE(state_->lock()->session);
  // One count for each refusal so far: mismatch, fragment, expired and nothing pending.
  EXPECT_EQ(state_->lock()->rejections, 4u);
  auto emitted = events_.emitted();
  ASSERT_FALSE(emitted.empty());
  // A refusal publishes a status as well, so the newest event names the latest cause.
  EXPECT_EQ(emitted.back().payload["lastRejection"], "no_pending");

  // A correct callback right after a mismatch is still accepted.
  ASSERT_EQ(failure(start_google("default")), "ok");
  deliver(forged.substr(0, forged.find("state=") + 6) + kState43);
  deliver(browser_->redirect);
  EXPECT_TRUE(state_->lock()->session);

  // The counter is unsigned and would wrap to 0 with one more refusal. It has to stay at its
  // maximum.
  state_->lock()->rejections = UINT32_MAX;
  reject_deep_link(*state_, CallbackRejection::kBadCode);
  EXPECT_EQ(state_->lock()->rejections, UINT32_MAX);
}

TEST_F(SignInTest, EmailedCodeSignsInAndFiveWrongCodesExhaustIt) {
  // A well-formed code with no request behind it is answered locally. The exact count of five
  // verify requests further down would expose a request sent from here.
  EXPECT_EQ(failure(call(account_email_verify, *state_, "account_email_verify", {{"code", "123456"}})),
            "request_code_first");
  // The address starts with a two-byte UTF-8 letter. It is refused before any request, as the
  // empty list below shows.
  EXPECT_EQ(
      failure(call(account_email_send, *state_, "account_email_send", {{"email", "\xC3\xA9@example.test"}})),
      "invalid_email");
  EXPECT_TRUE(service_->requests_to("/auth/v1/otp").empty());

  ASSERT_EQ(
      failure(call(account_email_send, *state_, "account_email_send", {{"email", "  Ana@Example.TEST "}})),
      "ok");
  auto otp = service_->requests_to("/auth/v1/otp");
  ASSERT_EQ(otp.size(), 1u);
  auto sent = json::parse(otp[0]["body"].get<std::string>());
  EXPECT_EQ(sent["email"], "ana@example.test");
  EXPECT_EQ(sent["create_user"], true);
  std::string code = code_for("ana@example.test");
  ASSERT_EQ(code.size(), 6u);
  // The issued code could happen to be 000000, so the wrong one moves to 111111 in that case.
  std::string wrong = code == "000000" ? "111111" : "000000";

  // Too short, too long, a letter inside, and a full-width digit one before 23456. The last has
  // six characters but eight bytes, so a check that counted characters or took any Unicode digit
  // would let it through.
  for (std::string bad : {"12345", "1234567", "12a456",
                          "\xEF\xBC\x91"
                          "23456"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(failure(call(account_email_verify, *state_, "account_email_verify", {{"code", bad}})),
              "invalid_code");
  }
  // Malformed codes cost no attempt, because they are refused before the service is asked.
  EXPECT_EQ(state_->lock()->pending->attempts, 0);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(failure(call(account_email_verify, *state_, "account_email_verify", {{"code", wrong}})),
              "rejected");
  EXPECT_EQ(service_->requests_to("/auth/v1/verify").size(), 5u);
  // After five refusals even the right code is turned away with the answer for a missing request.
  // The verify count stays at five, so this decision is made without the service.
  EXPECT_EQ(failure(call(account_email_verify, *state_, "account_email_verify", {{"code", code}})),
            "request_code_first");
  EXPECT_FALSE(state_->lock()->pending);
  EXPECT_EQ(failure(call(account_email_verify, *state_, "account_email_verify", {{"code", code}})),
            "request_code_first");
  EXPECT_EQ(service_->requests_to("/auth/v1/verify").size(), 5u);

  // The service keeps the used-up tries across a resend: a new code for the address is refused
  // until its window is over.
  ASSERT_EQ(failure(call(account_email_send, *state_, "account_email_send", {{"email", "ana@example.test"}})),
            "ok");
  // On this side the resend began a fresh pending entry, so the refusal comes from the service and
  // reads "rejected", not "request_code_first".
  EXPECT_EQ(failure(call(account_email_verify, *state_, "account_email_verify",
                         {{"code", code_for("ana@example.test")}})),
            "rejected");

  // A code for another address, typed with spaces around it, signs in.
  ASSERT_EQ(failure(call(account_email_send, *state_, "account_email_send", {{"email", "eva@example.test"}})),
            "ok");
  ASSERT_EQ(failure(call(account_email_verify, *state_, "account_email_verify",
                         {{"code", " " + code_for("eva@example.test") + " "}})),
            "ok");
  auto f = state_->lock();
  ASSERT_TRUE(f->session);
  EXPECT_EQ(f->session->email, "eva@example.test");
  EXPECT_EQ(f->phase, AccountPhase::kNeedsTerms);
  EXPECT_FALSE(f->pending);
}

// Five requests for one address pass and the sixth gets the code that a 429 maps to. Tests that
// send repeatedly to one address have to stay within that number; the deletion test below sends
// four.
TEST_F(SignInTest, ASixthCodeRequestWithinTheWindowIsRateLimited) {
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(
        failure(call(account_email_send, *state_, "account_email_send", {{"email", "many@example.test"}})),
        "ok");
  EXPECT_EQ(
      failure(call(account_email_send, *state_, "account_email_send", {{"email", "many@example.test"}})),
      "rate_limited");
}

TEST_F(SignInTest, ExpiredCodesAndFailedOrOvertakenCodeRequestsLeaveTheNewestStart) {
  ASSERT_EQ(failure(call(account_email_send, *state_, "account_email_send", {{"email", "old@example.test"}})),
            "ok");
  // The code is genuine, but its request is 601 s old. Verification answers as if no code had been
  // requested.
  clock_.advance(601s);
  EXPECT_EQ(failure(call(account_email_verify, *state_, "account_email_verify",
                         {{"code", code_for("old@example.test")}})),
            "request_code_first");
  // A failed code request leaves the browser sign-in pending.
  ASSERT_EQ(failure(start_google("default")), "ok");
  // The state identifies the pending entry. Finding the same value after the failed request proves
  // that the entry was not replaced by a similar one.
  std::string google_state = state_->lock()->pending->state;
  // The fault is set for a single request. The race below uses the same path and needs the service
  // to answer normally again.
  service_->fail("/auth/v1/otp", 429, R"({"message":"slow down"})", false, 1);
  EXPECT_EQ(failure(call(account_email_send, *state_, "account_email_send", {{"email", "old@example.test"}})),
            "rate_limited");
  EXPECT_EQ(state_->lock()->pending->state, google_state);

  // A browser sign-in started while the code request is under way wins over it.
  AccountState* raced = nullptr;
  TestBrowser browser(service_.get());
  // The hook runs while the code request is under way. It captures raced by reference because the
  // state does not exist yet when the client is built, so raced has to be set before the first
  // request.
  auto client = std::make_unique<HookedHttpClient>("/auth/v1/otp", [&] {
    ASSERT_TRUE(start_oauth_sign_in(*raced, browser, SignInMethod::kGoogle, "google", "default"));
  });
  AccountConfig c = state_->config();
  // The client is fixed at creation, so the hooked one needs a state of its own.
  auto made = AccountState::create(c, std::move(client), store_, events_, clock_, {});
  ASSERT_TRUE(made);
  raced = made->get();
  // The service did take the request, hence "ok", although its pending entry gives way to the
  // browser sign-in begun by the hook.
  EXPECT_EQ(failure(call(account_email_send, *raced, "account_email_send", {{"email", "race@example.test"}})),
            "ok");
  ASSERT_TRUE(raced->lock()->pending);
  EXPECT_EQ(raced->lock()->pending->method, SignInMethod::kGoogle);
  // The code is genuine, but the pending entry belongs to Google, so there is no e-mail request
  // for it to answer.
  EXPECT_EQ(failure(call(account_email_verify, *raced, "account_email_verify",
                         {{"code", code_for("race@example.test")}})),
            "request_code_first");
}

TEST_F(SignInTest, DeletionReCheckByAnotherAccountKeepsTheSession) {
  sign_in_ready("keep@example.test");
  std::string own_token = state_->lock()->session->access_token;
  // Built by hand as a code already requested for deletion: for_deletion is true and one attempt
  // is counted.
  state_->lock()->pending =
      PendingSignIn{"v", kState43, "keep@example.test", state_->now(), true, SignInMethod::kEmail, 1};
  TokenResponse other;
  other.access_token = "e30." + base64url_encode(std::string(R"({"sub":")") + kUuid + R"("})") + ".sig";
  other.refresh_token = "r";
  auto checked = check_account_deletion(*state_, other);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "deletion_check_other_account");
  auto f = state_->lock();
  // The mismatch uses up the pending code and grants no verification, while the session keeps its
  // own token. Storing the other token here would switch the signed-in account.
  EXPECT_FALSE(f->pending);
  EXPECT_FALSE(f->delete_verified_at);
  ASSERT_TRUE(f->session);
  EXPECT_EQ(f->session->access_token, own_token);
}

TEST(LegalTextTest, RepliesAreReadWholeOrNotAtAll) {
  struct Row {
    std::string reply;
    std::optional<size_t> count;
  };
  // An item is either an object with five named strings, where order and extra members do not
  // matter, or an array of exactly five. A count of none means that the whole reply is refused, be
  // it for one short item, a numeric version or a repeated member.
  std::vector<Row> rows = {
      {R"([{"id":"a","kind":"terms","version":"1","title":"T","body":"B","extra":1}])", 1},
      {R"([["a","terms","1","T","B"],{"body":"B","title":"T","version":"1","kind":"k","id":"b"}])", 2},
      {R"([])", 0},
      {R"([["a","terms","1","T"]])", std::nullopt},
      {R"([["a","terms","1","T","B","C"]])", std::nullopt},
      {R"([{"id":"a","kind":"terms","version":1,"title":"T","body":"B"}])", std::nullopt},
      {R"([{"id":"a","kind":"terms","version":"1","title":"T"}])", std::nullopt},
      {R"([{"id":"a","id":"a","kind":"terms","version":"1","title":"T","body":"B"}])", std::nullopt},
      {R"({"id":"a"})", std::nullopt},
      {R"(["a"])", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply);
    auto value = vq::json::parse(row.reply);
    // A row that should be read has to parse. A row that should be refused may fail in the parser
    // already or later in read_legal_texts; the table accepts either.
    ASSERT_TRUE(value || !row.count);
    if (!value) continue;
    auto texts = read_legal_texts(*value);
    EXPECT_EQ(texts.has_value(), row.count.has_value());
    if (texts && row.count) {
      EXPECT_EQ(texts->size(), *row.count);
    }
  }
}

TEST_F(SignInTest, LegalTextsAreAcceptedWithTheAgeConfirmation) {
  // Signed in, no record yet.
  state_->lock()->session = AccountSession{"t", kUuid, {}, {}, {}};
  // Without a record there are no pending documents, so the answer is an empty list and not an
  // error.
  EXPECT_EQ(call(account_legal_texts, *state_, "account_legal_texts")->dump(), "[]");
  // The age confirmation is demanded even with nothing to accept. Once it is given, the command
  // succeeds without contacting the service.
  EXPECT_EQ(failure(call(account_accept_legal, *state_, "account_accept_legal", {{"ageConfirmed", false}})),
            "age_required");
  EXPECT_EQ(failure(call(account_accept_legal, *state_, "account_accept_legal", {{"ageConfirmed", true}})),
            "ok");
  EXPECT_TRUE(service_->requests_to("/rest/v1/rpc/accept_legal").empty());
  // A value of the wrong type is reported as an argument error that names the member and the
  // command, distinct from the "age_required" that a plain false gets.
  EXPECT_EQ(failure(call(account_accept_legal, *state_, "account_accept_legal", {{"ageConfirmed", "yes"}})),
            "invalid args `ageConfirmed` for command `account_accept_legal`: invalid type: string \"yes\", "
            "expected a boolean");
  // Removes the hand-made session so that the e-mail sign-in below begins without one.
  state_->lock()->session.reset();

  ASSERT_EQ(failure(call(account_email_send, *state_, "account_email_send", {{"email", "lea@example.test"}})),
            "ok");
  ASSERT_EQ(failure(call(account_email_verify, *state_, "account_email_verify",
                         {{"code", code_for("lea@example.test")}})),
            "ok");
  std::vector<std::string> pending;
  // The ids are taken before the acceptance, to be compared with those it sends.
  for (const auto& ref : state_->lock()->last_record->pending_legal) pending.push_back(ref.id);
  ASSERT_FALSE(pending.empty());

  auto texts = call(account_legal_texts, *state_, "account_legal_texts");
  ASSERT_TRUE(texts) << texts.error().message;
  ASSERT_EQ(texts->size(), pending.size());
  // The answer has to keep its members in the order they were written. A map sorted by name would
  // put "body" first.
  EXPECT_EQ(texts->at(0).begin().key(), "id");
  auto current = call(account_legal_current, *state_, "account_legal_current");
  ASSERT_TRUE(current) << current.error().message;
  EXPECT_LE(current->size(), 2u);

  EXPECT_EQ(failure(call(account_accept_legal, *state_, "account_accept_legal", {{"ageConfirmed", false}})),
            "age_required");
  EXPECT_EQ(failure(call(account_accept_legal, *state_, "account_accept_legal", {{"ageConfirmed", true}})),
            "ok");
  auto accepted = service_->requests_to("/rest/v1/rpc/accept_legal");
  // Exactly one request, so the attempt without the age confirmation sent nothing.
  ASSERT_EQ(accepted.size(), 1u);
  auto body = json::parse(accepted[0]["body"].get<std::string>());
  EXPECT_EQ(body["p_document_ids"], json(pending));
  EXPECT_EQ(body["p_age_confirmed"], true);
  EXPECT_EQ(state_->lock()->phase, AccountPhase::kReady);
  EXPECT_EQ(events_.emitted().back().payload["phase"], "ready");
}

TEST_F(SignInTest, DeviceRevocationChecksTheIdAndRefreshesTheList) {
  // With nobody signed in there is no own device id to keep, so the command is refused locally.
  EXPECT_EQ(failure(call(account_revoke_others, *state_, "account_revoke_others")), "invalid_device");
  // One character too many, an underscore in place of the first dash, and an empty string. None of
  // them may reach the service.
  for (const std::string& bad :
       std::vector<std::string>{kUuid + "0", "123e4567_e89b-12d3-a456-426614174000", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(failure(call(account_revoke_device, *state_, "account_revoke_device", {{"deviceId", bad}})),
              "invalid_device");
  }
  EXPECT_TRUE(service_->requests_to("/rest/v1/rpc/revoke_device").empty());

  sign_in_ready("dev@example.test");
  // Signing in has already registered the device. The record is cleared so that the counts below
  // belong to the revocation alone.
  service_->control("POST", "/_test/clear_requests");
  EXPECT_EQ(failure(call(account_revoke_others, *state_, "account_revoke_others")), "ok");
  auto sent = service_->requests_to("/rest/v1/rpc/revoke_other_devices");
  ASSERT_EQ(sent.size(), 1u);
  // The request names the device to keep, which is this one; a wrong id here would revoke the
  // device the user sits at.
  EXPECT_EQ(json::parse(sent[0]["body"].get<std::string>())["p_keep_device_id"], *state_->lock()->device_id);
  EXPECT_EQ(service_->requests_to("/rest/v1/rpc/register_device").size(), 1u);  // the check ran

  service_->fail("/rest/v1/rpc/revoke_device", 429, "{}", false, 1);
  service_->control("POST", "/_test/clear_requests");
  // An id in upper case passes the format check, so the answer comes from the service. The failed
  // revocation is not followed by an account check, as the empty list below shows.
  EXPECT_EQ(failure(call(account_revoke_device, *state_, "account_revoke_device",
                         {{"deviceId", "123E4567-E89B-12D3-A456-426614174000"}})),
            "rate_limited");
  EXPECT_TRUE(service_->requests_to("/rest/v1/rpc/register_device").empty());
}

TEST(AccountExportTest, NameAndTextFollowTheReply) {
  struct Row {
    std::string reply;
    std::string name;
  };
  // The name takes the fourteen digits of date and time and drops the fraction and the offset. A
  // date alone, a number, a missing member or a reply that is no object falls back to the fixed
  // name.
  std::vector<Row> rows = {
      {R"({"exported_at":"2026-12-15T22:10:05.123456+00:00"})", "velmora-account-20261215221005.json"},
      {R"({"exported_at":"2026-12-15"})", "velmora-account-export.json"},
      {R"({"exported_at":20261215221005})", "velmora-account-export.json"},
      {R"({"other":1})", "velmora-account-export.json"},
      {R"([1])", "velmora-account-export.json"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply);
    EXPECT_EQ(export_file_name(*vq::json::parse(row.reply)), row.name);
  }
  // The text has its members sorted at each level, two spaces of indentation and no newline at the
  // end.
  EXPECT_EQ(export_file_text(*vq::json::parse(R"({"b":[1,{"d":1,"c":2}],"a":"x"})")),
            "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    {\n      \"c\": 2,\n      \"d\": 1\n    }\n  ]\n}");
}

TEST_F(SignInTest, ExportWritesAPrivateFileAndDeletionNeedsAFreshCode) {
  sign_in_ready("del@example.test");
  auto downloads = folder_ / "Downloads";
  // A missing folder is reported and not created.
  EXPECT_EQ(failure(account_export(*state_, downloads, CommandArgs("account_export", vq::json::Value()))),
            "no_downloads");
  std::filesystem::create_directory(downloads);
  // The temporary of an export that a kill interrupted goes with the next export; the user's files stay.
  const std::vector<std::string> leftovers = {"velmora-account-20261215221005.json.0123456789ab.saving",
                                              "velmora-account-export.json.ffffffffffff.saving"};
  // Near misses: the same ending on a foreign name, and an export name with one digit where the
  // time has fourteen. A looser pattern would delete them.
  const std::vector<std::string> users = {"notes.md.0123456789ab.saving",
                                          "velmora-account-1.json.0123456789ab.saving"};
  for (const auto& n : leftovers) std::ofstream(downloads / n) << "partial";
  for (const auto& n : users) std::ofstream(downloads / n) << "keep";
  auto name = account_export(*state_, downloads, CommandArgs("account_export", vq::json::Value()));
  ASSERT_TRUE(name) << name.error().message;
  std::string file = name->get<std::string>();
  // The leading 2 of the year tells the dated name from the fallback, which goes on with "export".
  EXPECT_TRUE(file.starts_with("velmora-account-2")) << file;
  for (const auto& n : leftovers) EXPECT_FALSE(std::filesystem::exists(downloads / n)) << n;
  for (const auto& n : users) EXPECT_TRUE(std::filesystem::exists(downloads / n)) << n;
  struct stat st {};
  ASSERT_EQ(stat((downloads / file).c_str(), &st), 0);
  // The mask removes the file type. What is left has to be read and write for the owner and
  // nothing for others, since the file holds account data.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A link planted under the export's name is not followed. The name carries the service's second,
  // so a link is planted under this second's name and the next two.
  std::filesystem::remove(downloads / file);
  // Three links cover the present second and the next two, named in UTC like the export. The
  // buffer of 16 holds fourteen digits and the closing null.
  for (time_t at = time(nullptr), last = at + 2; at <= last; ++at) {
    struct tm utc {};
    gmtime_r(&at, &utc);
    char digits[16];
    strftime(digits, sizeof digits, "%Y%m%d%H%M%S", &utc);
    std::filesystem::create_symlink(folder_ / "elsewhere",
                                    downloads / ("velmora-account-" + std::string(digits) + ".json"));
  }
  EXPECT_EQ(failure(account_export(*state_, downloads, CommandArgs("account_export", vq::json::Value()))),
            "write_failed");
  // The link's target did not exist before. Had the export written through the link, the file
  // would be there now.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "elsewhere"));

  // The language code is compared with case. The single request counted below shows that "EN" was
  // refused without asking the service.
  EXPECT_EQ(failure(call(account_set_language, *state_, "account_set_language", {{"lang", "EN"}})),
            "invalid_language");
  EXPECT_EQ(failure(call(account_set_language, *state_, "account_set_language", {{"lang", "en"}})), "ok");
  EXPECT_EQ(state_->lock()->last_record->language, "en");
  auto patched = service_->requests_to("/rest/v1/accounts");
  ASSERT_EQ(patched.size(), 1u);
  // Asks the service to leave the changed row out of its reply; the local record is updated from
  // the language that was sent.
  EXPECT_EQ(patched[0]["prefer"], "return=minimal");

  EXPECT_EQ(failure(call(account_delete, *state_, "account_delete")), "reauth_required");
  // Requests and enters a deletion code for the signed-in address. The assertions return from the
  // lambda alone, so the calls after it still check the outcome themselves.
  auto verify_deletion = [&] {
    ASSERT_EQ(failure(call(account_delete_send_code, *state_, "account_delete_send_code", {{"lang", "en"}})),
              "ok");
    EXPECT_TRUE(state_->lock()->pending->for_deletion);
    ASSERT_EQ(failure(call(account_email_verify, *state_, "account_email_verify",
                           {{"code", code_for("del@example.test")}})),
              "ok");
    EXPECT_TRUE(state_->lock()->delete_verified_at);
  };
  verify_deletion();
  auto otp = service_->requests_to("/auth/v1/otp");
  EXPECT_NE(otp.back()["path"].get<std::string>().find(
                "redirect_to=velmora-quilex%3A%2F%2Fauth%2Fdelete%3Flang%3Den"),
            std::string::npos);
  // One second past the 540 s for which a verification counts. The session itself is still there,
  // yet deletion asks for a new code.
  clock_.advance(541s);
  EXPECT_EQ(failure(call(account_delete, *state_, "account_delete")), "reauth_required");
  verify_deletion();
  ASSERT_EQ(failure(call(account_delete_send_code, *state_, "account_delete_send_code", {{"lang", "en"}})),
            "ok");
  EXPECT_EQ(failure(call(account_delete, *state_, "account_delete")),
            "reauth_required");  // cleared by the new code
  ASSERT_EQ(failure(call(account_email_verify, *state_, "account_email_verify",
                         {{"code", code_for("del@example.test")}})),
            "ok");
  // The time runs from the latest verification, so 539 s after it the deletion still goes through,
  // although more than that has passed since the first one.
  clock_.advance(539s);
  EXPECT_EQ(failure(call(account_delete, *state_, "account_delete")), "ok");
  // Deletion ends the session and also removes the cache file, so a later start finds no record of
  // the account to restore. account_deleted tells this end from an ordinary sign-out.
  auto f = state_->lock();
  EXPECT_FALSE(f->session);
  EXPECT_EQ(f->phase, AccountPhase::kSignedOut);
  EXPECT_TRUE(f->account_deleted);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "account-cache.json"));
  EXPECT_EQ(events_.emitted().back().payload["accountDeleted"], true);
}

}  // namespace
}  // namespace vq::account
