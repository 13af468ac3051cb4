// The local account service itself: what a user of a fresh machine signs in against.
#include "vq/testing/local_account_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "vq/base/random.h"
#include "vq/core/account/account_util.h"
#include "vq/testing/files.h"

namespace vq::account {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::kTestPublishableKey;

// Talks to the running service over real HTTP. The one-time codes, which a user would get by mail,
// are read back through the service's test control.
class LocalServiceTest : public testing::LocalAccountServiceTest {
 protected:
  // Without a reply this returns a default-constructed response, so a lost connection shows up as
  // a status mismatch in the calling test instead of an access to an empty result.
  HttpResponse send(const std::string& method, const std::string& path, const json& body = nullptr) {
    HttpRequest request;
    request.method = method;
    request.url = service_->url() + path;
    request.headers = {{"apikey", kTestPublishableKey}, {"content-type", "application/json"}};
    // A null body, the default, sends the request without one, as the GET of the authorize page
    // needs.
    if (!body.is_null()) request.body = body.dump();
    auto reply = client_->send(request);
    return reply ? *reply : HttpResponse{};
  }
  // The challenge comes from a fixed verifier of 43 characters, the shortest PKCE allows. It can
  // be thrown away because verify() sends only the address and the code.
  HttpResponse send_code(const std::string& email) {
    return send("POST", "/auth/v1/otp",
                {{"email", email},
                 {"create_user", true},
                 {"code_challenge", pkce_challenge(std::string(43, 'v'))},
                 {"code_challenge_method", "s256"}});
  }
  // The address is escaped because it travels in the query. A reply without a code gives an empty
  // string, while a body that is not JSON throws and fails the test.
  std::string code_for(const std::string& email) {
    return json::parse(service_->control("GET", "/_test/otp?email=" + form_urlencode(email)).body)
        .value("code", "");
  }
  uint16_t verify(const std::string& email, const std::string& code) {
    return send("POST", "/auth/v1/verify", {{"email", email}, {"token", code}, {"type", "email"}}).status;
  }
  // The code the authorize page hands to `redirect` once its form is answered with an address, or
  // the page's status when it refuses.
  std::pair<uint16_t, std::string> authorize(const std::string& redirect, const std::string& verifier) {
    auto page = send("GET", "/auth/v1/authorize?provider=google&redirect_to=" + form_urlencode(redirect) +
                                "&code_challenge=" + pkce_challenge(verifier) +
                                "&code_challenge_method=s256&login_hint=google.user%40example.test");
    auto location = page.header("location").value_or("");
    // Takes all that follows "code=" (5 characters), so the code must be the last parameter of the
    // redirect: "...?state=s&code=abc" gives "abc". A reply without a location gives an empty code
    // and leaves the status to tell why.
    auto at = location.find("code=");
    return {page.status, at == std::string::npos ? "" : location.substr(at + 5)};
  }

  std::unique_ptr<HttpClient> client_ = make_curl_http_client({"vq-test", 10s, 5s});
};

TEST_F(LocalServiceTest, WrongCodesCountAcrossResendsAndSendsAreLimited) {
  const std::string email = "tries@example.test";
  ASSERT_EQ(send_code(email).status, 200);
  const std::string first = code_for(email);
  // Guarantees a wrong guess even if the service happens to draw 000000.
  const std::string wrong = first == "000000" ? "111111" : "000000";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(verify(email, wrong), 400);
  // A resend gives a new code but not new tries: the fifth wrong one uses them up.
  ASSERT_EQ(send_code(email).status, 200);
  const std::string second = code_for(email);
  // The wrong guess is chosen anew because the resend changed the code. This is try five: four
  // before the resend and one after it.
  EXPECT_EQ(verify(email, second == "000000" ? "111111" : "000000"), 400);
  // Even the right code is refused now, which shows that the resend did not set the count back.
  EXPECT_EQ(verify(email, second), 400);

  // Five sends in the window, then 429 for that address only.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send_code(email).status, 200);
  // Two sends above and three in the loop make five, so this is the sixth for the address.
  EXPECT_EQ(send_code(email).status, 429);
  EXPECT_EQ(send_code("other@example.test").status, 200);
}

TEST_F(LocalServiceTest, SignInRedirectsOnlyToTheProgramOrThisMachine) {
  struct Row {
    const char* redirect;
    bool accepted;
  };
  for (const Row& row :
       {Row{"velmora-quilex://auth/callback?state=s", true}, Row{"velmora-quilex://auth/callback", true},
        Row{"http://127.0.0.1:5000/cb", true}, Row{"http://localhost:5000/cb", true},
        Row{"velmora-quilex://auth/callbackX?state=s", false}, Row{"x-app://auth/callback?state=s", false},
        Row{"https://evil.example/auth/callback", false}, Row{"http://evil.example/cb", false},
        Row{"http://127.0.0.1.evil.example/cb", false}, Row{"http://user@127.0.0.1/cb", false}}) {
    SCOPED_TRACE(row.redirect);
    auto [status, code] = authorize(row.redirect, std::string(43, 'a'));
    EXPECT_EQ(status, row.accepted ? 302 : 400);
  }
}

// The order matters: a code is first spent with the wrong verifier, then a second one goes through
// the whole sign-in, so that the log has codes, a verifier and a refresh token to hide.
TEST_F(LocalServiceTest, AWrongVerifierUsesTheCodeUpAndSecretsStayOutOfTheRequestLog) {
  const std::string verifier(43, 'k');
  auto [status, code] = authorize("velmora-quilex://auth/callback?state=s", verifier);
  ASSERT_EQ(status, 302);
  auto grant = [&](const std::string& v) {
    return send("POST", "/auth/v1/token?grant_type=pkce", {{"auth_code", code}, {"code_verifier", v}}).status;
  };
  EXPECT_EQ(grant(std::string(43, 'x')), 400);
  // The verifier is right this time, but the failed try has already used the code up, hence 404
  // and not 400.
  EXPECT_EQ(grant(verifier), 404);

  auto [status2, code2] = authorize("velmora-quilex://auth/callback?state=t", verifier);
  ASSERT_EQ(status2, 302);
  auto tokens =
      send("POST", "/auth/v1/token?grant_type=pkce", {{"auth_code", code2}, {"code_verifier", verifier}});
  ASSERT_EQ(tokens.status, 200);
  const std::string refresh = json::parse(tokens.body)["refresh_token"];
  // Using the refresh token once puts it into a request body, so its absence from the log below
  // means something.
  ASSERT_EQ(send("POST", "/auth/v1/token?grant_type=refresh_token", {{"refresh_token", refresh}}).status,
            200);
  ASSERT_EQ(send_code("log@example.test").status, 200);
  ASSERT_EQ(verify("log@example.test", code_for("log@example.test")), 200);

  const std::string log = service_->control("GET", "/_test/requests").body;
  for (const std::string& secret : {code, code2, verifier, refresh})
    EXPECT_EQ(log.find(secret), std::string::npos);
  // Finding the placeholder proves that the log does hold masked fields. An empty log would pass
  // the searches above as well.
  EXPECT_NE(log.find("[redacted]"), std::string::npos);
}

TEST_F(LocalServiceTest, DeletingAnAccountNeedsAFreshlyVerifiedCode) {
  const std::string verifier(43, 'd');
  auto [status, code] = authorize("velmora-quilex://auth/callback?state=s", verifier);
  ASSERT_EQ(status, 302);
  auto tokens =
      send("POST", "/auth/v1/token?grant_type=pkce", {{"auth_code", code}, {"code_verifier", verifier}});
  ASSERT_EQ(tokens.status, 200);
  const std::string access = json::parse(tokens.body)["access_token"];
  // Builds its own request because send() adds no bearer token. Both calls use the same access
  // token, so only the code verified between them can change the outcome.
  auto remove = [&] {
    HttpRequest request;
    request.method = "POST";
    request.url = service_->url() + "/rest/v1/rpc/delete_my_account";
    request.headers = {{"apikey", kTestPublishableKey},
                       {"authorization", "Bearer " + access},
                       {"content-type", "application/json"}};
    request.body = "{}";
    return client_->send(request).value();
  };
  // The sign-in through the authorize page is recent, yet it does not count as a verified code.
  auto refused = remove();
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(json::parse(refused.body)["message"], "reauth_required");

  // Must be the address given as login hint in authorize(), so that the verified code belongs to
  // the account being deleted.
  const std::string email = "google.user@example.test";
  ASSERT_EQ(send_code(email).status, 200);
  ASSERT_EQ(verify(email, code_for(email)), 200);
  EXPECT_EQ(remove().status, 204);
}

// Starts a service of its own because the log path is a command-line argument.
TEST(LocalServiceLogTest, CodesGoToAPrivateLogFile) {
  testing::TempFolder temp_folder("vq-local-log");
  const auto& folder = temp_folder.path();
  ASSERT_FALSE(folder.empty());
  const auto log = folder / "service.log";
  {
    // The service lives only in this block, so the log is examined after the service object has
    // been destroyed.
    testing::LoopbackService service({testing::local_account_service_program(), "--db",
                                      (folder / "service.sqlite").string(), "--publishable-key",
                                      kTestPublishableKey, "--log", log.string()});
    ASSERT_TRUE(service.running());
    HttpRequest request;
    request.method = "POST";
    request.url = service.url() + "/auth/v1/otp";
    request.headers = {{"apikey", kTestPublishableKey}, {"content-type", "application/json"}};
    request.body = json{
        {"email", "file@example.test"},
        {"code_challenge", pkce_challenge(std::string(43, 'f'))},
        {"code_challenge_method",
         "s256"}}.dump();
    ASSERT_EQ(make_curl_http_client({"vq-test", 10s, 5s})->send(request).value().status, 200);
  }
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type: 0600 is read and write for the
  // owner and nothing for the others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the text before the code is compared, since the code differs from run to run.
  EXPECT_NE(testing::read_file(log).find("one-time code for file@example.test: "), std::string::npos);
}

}  // namespace
}  // namespace vq::account
