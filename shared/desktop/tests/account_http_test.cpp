// The shared HTTP client against the local account service, the token response reader and the
// build settings of the account module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "vq/desktop/account/account_service.h"
#include "vq/testing/local_account_service.h"

namespace vq::account {
namespace {

using namespace std::chrono_literals;
using testing::kTestPublishableKey;

// gtest builds a new fixture for each test, so the tests do not share a client.
class HttpClientServiceTest : public testing::LocalAccountServiceTest {
 protected:
  std::unique_ptr<HttpClient> client_ = make_curl_http_client({"vq-test", 10s, 5s});
};

// Seeing the 302 itself shows that the client did not go on to the target. The location header is
// asked for by its lower-case name.
TEST_F(HttpClientServiceTest, RedirectsAreNotFollowedAndHeadersAreLowerCase) {
  HttpRequest request;
  request.url =
      service_->url() +
      "/auth/v1/authorize?provider=google&redirect_to=velmora-quilex%3A%2F%2Fauth%2Fcallback%3Fstate%3Ds"
      "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=s256"
      "&login_hint=ana%40example.test";
  auto reply = client_->send(request);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 302);
  // rfind with position 0 matches at the start only, so this is a prefix test; the code after it
  // may be anything.
  EXPECT_EQ(reply->header("location").value_or("").rfind("velmora-quilex://auth/callback?state=s&code=", 0),
            0u);
}

// One request object is sent four times, with its receiver and flags changed in between, so each
// step builds on the settings left by the one before.
TEST_F(HttpClientServiceTest, StreamedBodyAndBrokenTransfers) {
  HttpRequest request;
  request.method = "POST";
  request.url = service_->url() + "/auth/v1/otp";
  request.headers = {{"apikey", kTestPublishableKey}, {"content-type", "application/json"}};
  request.body = "{}";
  std::string streamed;
  request.on_body = [&](std::string_view chunk) {
    streamed.append(chunk);
    return true;
  };
  auto reply = client_->send(request);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  // Once on_body takes the chunks, the reply's own body stays empty, even for an error status.
  EXPECT_TRUE(reply->body.empty());
  EXPECT_NE(streamed.find("invalid email address"), std::string::npos);

  // A receiver that returns false ends the transfer with an error, not with a shortened reply.
  request.on_body = [](std::string_view) { return false; };
  auto aborted = client_->send(request);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().message, "aborted by the receiver");

  // The service now announces success but breaks off the body. Both sends below meet this same
  // fault: the first must fail, and the second must report the status with body_complete unset.
  service_->fail("/auth/v1/otp", 200, std::string(200, 'x'), /*cut_off=*/true);
  request.on_body = nullptr;
  auto cut = client_->send(request);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, ErrorCode::kNetwork);
  // A caller that asks for it gets the status of a cut-off reply.
  request.keep_incomplete_body = true;
  auto kept = client_->send(request);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(kept->status, 200);
  EXPECT_FALSE(kept->body_complete);
}

TEST(TokenResponseTest, StrictReading) {
  struct Row {
    std::string body;
    bool accepted;
  };
  // The accepted rows show what is tolerated: a zero lifetime, null or unknown fields and a
  // trailing blank. The refused ones have a repeated key, a lifetime that is fractional, negative
  // or text, trailing characters, no refresh token, or an email that is not text.
  std::vector<Row> rows = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600})", true},
      {R"({"access_token":"a","refresh_token":"r","expires_in":0,"user":null,"x":[1]})", true},
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600,"user":{"email":null,"app_metadata":null}})",
       true},
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600} )", true},
      {R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_in":3600})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600.5})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_in":-1})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600}x)", false},
      {R"({"access_token":"a","expires_in":3600})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_in":"3600"})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1,"user":{"email":5}})", false},
  };
  for (const auto& row : rows) {
    // Names the row's body in a failure message, since all rows share one expectation.
    SCOPED_TRACE(row.body);
    EXPECT_EQ(parse_token_response(row.body).has_value(), row.accepted);
  }
  // The user comes first and the access token last, so the reader may not depend on the order of
  // fields. The provider is read from app_metadata inside the user.
  auto full = parse_token_response(
      R"({"user":{"app_metadata":{"provider":"azure"},"email":"a@b.c"},"expires_in":5,"refresh_token":"r","access_token":"a"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->email, "a@b.c");
  EXPECT_EQ(full->provider, "azure");
  EXPECT_EQ(full->expires_in, 5u);
}

TEST(AccountConfigTest, OnlyLoopbackAddressesReplaceTheBuiltInService) {
  // These variables belong to the whole process, so other code in this program sees them until
  // they are unset below.
  setenv("VELMORA_QUILEX_ACCOUNT_URL", "http://127.0.0.1:4000", 1);
  setenv("VELMORA_QUILEX_ACCOUNT_KEY", "local-key", 1);
  auto local = account_config_from_build("/tmp/cache.json");
  EXPECT_EQ(local.base_url, "http://127.0.0.1:4000");
  EXPECT_EQ(local.publishable_key, "local-key");
  EXPECT_EQ(local.app_key, "quilex");
  EXPECT_EQ(local.scheme, "velmora-quilex");
  // The key variable is still set here. With an address that is not loopback, neither override may
  // take effect, so the local key must be gone as well.
  setenv("VELMORA_QUILEX_ACCOUNT_URL", "https://accounts.example.com", 1);
  auto remote = account_config_from_build("/tmp/cache.json");
  EXPECT_NE(remote.base_url, "https://accounts.example.com");
  EXPECT_NE(remote.publishable_key, "local-key");
  // EXPECT checks do not leave the test when they fail, so the variables are cleared in that case
  // too.
  unsetenv("VELMORA_QUILEX_ACCOUNT_URL");
  unsetenv("VELMORA_QUILEX_ACCOUNT_KEY");
}

}  // namespace
}  // namespace vq::account
